#pragma once
/// The search both programs run for a set of search options: the window and quorvex-cli start
/// from the same request and change only what is theirs to change.

#include <string>

#include "search/search.h"
#include "settings/searchoptions.h"

namespace qvx {

/// A search of folder with options: its picture types, compare parameters, OpenCL as the
/// options say, the cache and its size limit, and the decoding-problems log in the settings
/// folder.
TSearchRequest SearchRequestOf(const TSearchOptions& options, const std::string& folder);

} // namespace qvx
