#pragma once
// Errors are values: a chain of messages, outermost context first. The window shows only the
// outermost message; remote failures and logs show the whole chain joined by ": ".

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace gc {

// What went wrong, for callers that decide on it: whether to offer a retry, a confirmation or a
// different wording. The message chain stays what a person reads.
enum class ErrorKind {
    Failed,     // anything not named below
    LockHeld,   // another process holds index.lock or a reference's lock
    Refused,    // we declined on purpose: the state would lose work or the request makes no sense
    NotFound,   // a reference, object or path that is not there
    Cancelled,  // the person or a callback stopped it
};

struct Error {
    // Outermost first; never empty for an error that was produced by make_error or git_error.
    std::vector<std::string> chain;
    // libgit2's return code of the innermost libgit2 failure, 0 when the root is not libgit2's.
    int git_code = 0;
    ErrorKind kind = ErrorKind::Failed;
};

// std::expected itself is not nodiscard, and an alias cannot be made so; a dropped failure would
// show as success, so every Result must be looked at or explicitly set aside.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using Base = std::expected<T, Error>;
    using Base::Base;
    Result() = default;
    // The monadic operations of std::expected return the base type.
    Result(Base base) : Base(std::move(base)) {}
};
using Status = Result<void>;

Error make_error(std::string message);
Error make_error(ErrorKind kind, std::string message);

// Puts `context` in front of the chain: it becomes the outermost message.
Error add_context(Error error, std::string context);

// add_context whose new outermost message also says why: "{context}: {innermost cause}", the
// cause without libgit2's class and code. For steps whose name alone would not tell a user
// what to do.
Error add_reason(Error error, std::string context);

// The outermost message, which is what the notice line shows.
std::string error_text(const Error& error);
// The whole chain joined by ": ".
std::string full_text(const Error& error);

// Reads libgit2's per-thread last error right away, so call it directly after the failing call.
// GIT_ELOCKED, GIT_ENOTFOUND and GIT_EUSER give their kinds. Renders as "message; class=Name (n); code=Name (n)", leaving out the class part when libgit2
// gave none and the code part for the generic code -1.
Error git_error(int code);

// "Ok", "NotFound", ... for every git_error_code of the linked libgit2; "Unknown" otherwise.
std::string_view git_error_code_name(int code);
// "None", "Reference", "FetchHead", ... for every git_error_t; "Unknown" otherwise.
std::string_view git_error_class_name(int klass);

// The operating system's text for an errno value or error code.
Error os_error(const std::error_code& code);

inline Status ok() { return {}; }

// A libgit2 return code as a Status: 0 and positive values are success.
Status git_check(int code);

template <class T>
Result<T> with_context(Result<T> result, std::string context) {
    if (!result) return std::unexpected(add_context(std::move(result).error(), std::move(context)));
    return result;
}

// with_context for a formatted context: only formats on failure.
template <class T, class... Args>
Result<T> with_contextf(Result<T> result, fmt::format_string<Args...> format, Args&&... args) {
    if (!result) {
        return std::unexpected(
            add_context(std::move(result).error(), fmt::format(format, std::forward<Args>(args)...)));
    }
    return result;
}

// with_context through add_reason.
template <class T, class... Args>
Result<T> with_reasonf(Result<T> result, fmt::format_string<Args...> format, Args&&... args) {
    if (!result) {
        return std::unexpected(
            add_reason(std::move(result).error(), fmt::format(format, std::forward<Args>(args)...)));
    }
    return result;
}

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(make_error(std::move(message))); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected(make_error(kind, std::move(message)));
}

namespace detail {
template <class T>
T take_value(Result<T>&& result) {
    return std::move(result).value();
}
inline void take_value(Status&&) {}
}  // namespace detail

}  // namespace gc

// Evaluates a Result-returning expression; on failure returns its error from the enclosing
// function, otherwise yields the value (or nothing for a Status).
#define TRY(expr)                                                                 \
    ({                                                                            \
        auto try_result_ = (expr);                                                \
        if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
        ::gc::detail::take_value(std::move(try_result_));                         \
    })
