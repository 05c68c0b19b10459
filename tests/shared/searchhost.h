#pragma once
// A search host for whole-search tests: records what the search says, and each group as the
// set of its members' file names (without folders).

#include <QString>

#include <set>
#include <string>
#include <vector>

#include "search/search.h"

namespace qvxtest {

class TGroupsHost : public qvx::TSearchHost {
public:
    void SearchStatus(const QString& text) override { Statuses.push_back(text); }
    bool SearchContinueWithManyPictures(int64_t) override { return true; }
    void SearchError(const QString& text) override { Errors.push_back(text); }
    void AddMatchGroupToList(const qvx::TMatchGroup& group) override {
        std::set<std::string> names;
        for (const qvx::TMatch& match : group)
            names.insert(match.FileName.substr(match.FileName.rfind('/') + 1));
        Groups.insert(names);
    }
    bool MatchGroupsAbortRequested() override { return false; }

    std::vector<QString> Statuses;
    std::vector<QString> Errors;
    std::set<std::set<std::string>> Groups;
};

} // namespace qvxtest
