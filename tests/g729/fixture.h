// The reference fixtures of the G.729 tests (PCM, frames, decoded PCM), read whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace g729test {

template <typename T>
std::vector<T> ReadFixture(const std::string& name) {
    std::vector<T> data;
    const std::string path = std::string(VYR_TEST_DATA_DIR) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "missing fixture " << path;
        return data;
    }
    T buf[512];
    size_t n;
    while ((n = std::fread(buf, sizeof(T), 512, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    if (data.empty()) ADD_FAILURE() << "empty fixture " << path;
    return data;
}

}  // namespace g729test
