/*
 * Builds one folder's search request from saved options, mostly copied as they are.
 */
#include "search/searchrequest.h"

#include "platform/paths.h"
#include "settings/settingsstore.h"

namespace qvx {

TSearchRequest SearchRequestOf(const TSearchOptions& options, const std::string& folder) {
    TSearchRequest request;
    request.Folder = folder;
    request.Extensions = EnabledExtensionsOf(options);
    request.Parameters = CompareParametersOf(options);
    request.UseOpenCL = options.UseOpenCL;
    request.UseCache = options.UseCache;
    request.Priority = options.Priority;
    // Shifting by 20 turns megabytes into bytes in 64 bits, so 4096 MB gives 4294967296 without
    // int overflow.
    request.CacheSizeLimitBytes = int64_t(options.CacheSizeLimitMB) << 20;
    request.DecodeProblemsLog = NativePath(DecodeProblemsLogName()).toStdString();
    return request;
}

} // namespace qvx
