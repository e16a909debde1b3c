#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kt52n {

struct ErrorRule {
    std::uint8_t code = 0;
    std::uint8_t error = 0;
    unsigned nth = 0;  // 0: every occurrence
};

struct GarbageRule {
    std::vector<std::uint8_t> bytes;
    std::optional<std::uint8_t> code;  // none: before every reply
    unsigned nth = 0;                  // 0: every matching reply; else only the NTH (from 1)
    unsigned seen = 0;                 // matching replies so far
};

struct Options {
    std::string link;
    std::array<std::uint8_t, 2> serial{0x12, 0x34};
    std::uint8_t firmware = 2;
    std::uint8_t memoryType = 0x1C;

    std::set<std::uint8_t> noReply;
    std::map<std::uint8_t, unsigned> delayMs;
    std::optional<unsigned> delayAllMs;
    std::vector<ErrorRule> errors;
    std::vector<GarbageRule> garbage;
    std::optional<unsigned> splitBytes;
    unsigned splitGapMs = 0;
    std::optional<unsigned> hangupAfter;
    std::optional<unsigned> throttleBaud;
    bool spin = false;
    bool quiet = false;  // no line saying the device is ready
    std::optional<std::uint8_t> unsolicitedIndex;
    unsigned unsolicitedMs = 0;

    std::string frameLog;
    std::string stateOut;
    std::string messageOut;
};

enum class ParseResult { Run, Help, Error };

ParseResult parseOptions(int argc, char** argv, Options& options, std::string& error);
const char* usageText();

}  // namespace kt52n
