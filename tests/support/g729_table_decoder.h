// A decoder instance of one G.729 codec table, allocated as a client allocates it (the table's
// banks, the default options with vad off), for drivers that feed it frames.
#pragma once

#include "g729/codec/frontend.h"
#include "g729/core/dispatch.h"

struct G729TableDecoder {
    explicit G729TableDecoder(const g729::SpeechCodecFunctions& table) {
        g729::SpeechCodecInfo info{};
        table.GetInfo(nullptr, &info);
        g729::SpeechOptions o = info.options;
        o.direction = 1;
        o.modes.vad = 0;
        table.MemAlloc(&o, banks);
        for (auto& b : banks) b.memory = g729::spMalloc_8u(b.size);
        table.Init(&o, banks, &handle);
    }
    ~G729TableDecoder() {
        for (auto& b : banks) g729::spFree(b.memory);
    }
    G729TableDecoder(const G729TableDecoder&) = delete;
    G729TableDecoder& operator=(const G729TableDecoder&) = delete;

    g729::SpeechMemBank banks[2]{};
    g729::SpeechHandle handle = nullptr;
};
