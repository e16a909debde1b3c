#pragma once
// The single entry point for everything the device sends back: the status
// check, then a table from reply code to the part that handles it.

#include "core/commands/commands.h"
#include "core/report/reporter.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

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

    // The part that handles replies with this code: each part registers its
    // own codes when it is made.
    void Route(quint8 code, THandler handler) { handlers_[code] = std::move(handler); }
    // A part that must hear of every error reply (a transfer under way
    // stops at one): runs before the reply is reported as refused.
    void RouteErrors(std::function<void(quint8 errorCode)> handler) { errorHandlers_.push_back(std::move(handler)); }

    TRouting Dispatch(TReply reply);

private:
    const TReporter& report_;
    std::array<THandler, 256> handlers_;
    std::vector<std::function<void(quint8 errorCode)>> errorHandlers_;
};
