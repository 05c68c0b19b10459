#pragma once
// A flag that is up exactly while a scope runs, however it is left.

namespace qvx {

class TScopedFlag {
public:
    explicit TScopedFlag(bool& flag) : fFlag(flag) { fFlag = true; }
    ~TScopedFlag() { fFlag = false; }
    TScopedFlag(const TScopedFlag&) = delete;
    TScopedFlag& operator=(const TScopedFlag&) = delete;

private:
    bool& fFlag;
};

} // namespace qvx
