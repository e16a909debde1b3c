#pragma once
// The single entry point for everything the device sends back: the status
// check, then a table from reply code to the part that handles it.

#include "core/commands/commands.h"
#include "core/report/reporter.h"

#include <array>
#include <functional>
#include <optional>

// What a reply handler made of its reply.
enum class TReplyRead {
    Read,
    Unreadable,   // too short or garbled: nothing follows from it
};

// How a reply was routed.
struct TRouting {
    bool Routed = false;                 // a handler (or the unknown-code branch) took it
    quint8 Code = 0;                     // its code, when routed
    bool Unreadable = false;
    std::optional<quint8> ErrorCode;     // an error reply's code
};

class TReplyRouter {
public:
    using THandler = std::function<TReplyRead(TReply reply)>;

    explicit TReplyRouter(const TReporter& report) : report_(report) {}

    // The part that handles replies with this code.
    void Route(quint8 code, THandler handler) { handlers_[code] = std::move(handler); }
    // An error reply: runs before the reply is reported as refused.
    std::function<void(quint8 errorCode)> ErrorReply;

    TRouting Dispatch(TReply reply);

private:
    const TReporter& report_;
    std::array<THandler, 256> handlers_;
};
