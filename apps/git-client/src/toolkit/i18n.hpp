#pragma once
// The localisation catalogue: message bundles per locale, one chosen from the process's locale
// environment, looked up by identifier.
//
// A bundle is UTF-8 text with one message per line, "identifier = text"; blank lines are
// allowed. Lookups go to the chosen locale's bundle, then to the fallback locale's, and end with
// the identifier itself, so a missing message shows as its key rather than as nothing.

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toolkit {

using MessageBundle = std::map<std::string, std::string, std::less<>>;

// (locale tag, bundle text), e.g. ("de-DE", "greeting = Hallo\n").
using BundleSource = std::pair<std::string, std::string>;

// The messages of one bundle text; the error names the line ("line 3: duplicate identifier
// \"x\"").
std::expected<MessageBundle, std::string> parse_bundle(std::string_view text);

// The locale setting that governs messages: the first non-empty of LC_ALL, LC_MESSAGES and LANG,
// as POSIX orders them; empty when all three are.
std::string_view messages_locale_setting(std::string_view lc_all, std::string_view lc_messages,
                                         std::string_view lang);

// The tag among `available` that a POSIX locale setting ("de_DE.UTF-8", "de_AT@euro", "de")
// selects: the same language and region, else the same language (a tag without a region first,
// then the earliest listed), else `fallback`. "C", "POSIX", an empty setting and unknown
// languages select `fallback`. Tags compare without regard to case; '-' and '_' both separate
// language from region.
std::string choose_locale(std::string_view setting, const std::vector<std::string>& available,
                          std::string_view fallback);

// An immutable set of bundles with its chosen locale.
class Catalogue {
public:
    // Fails on a malformed bundle, an empty or repeated locale tag, or a fallback locale without
    // a bundle. `setting` is a POSIX locale setting as messages_locale_setting returns it.
    static std::expected<Catalogue, std::string> build(std::string fallback_locale,
                                                       const std::vector<BundleSource>& bundles,
                                                       std::string_view setting);

    std::string lookup(std::string_view key) const;
    const std::string& locale() const { return locale_; }
    const std::string& fallback_locale() const { return fallback_; }

private:
    std::map<std::string, MessageBundle, std::less<>> bundles_;
    std::string locale_, fallback_;
};

// The process-wide catalogue. install_system may be called again to replace it; lookup is safe
// from any thread.
class I18nManager {
public:
    // Builds the catalogue for the locale named by LC_ALL, LC_MESSAGES or LANG. On failure the
    // error is one line and the previous catalogue (if any) stays installed.
    static std::expected<void, std::string> install_system(std::string fallback_locale,
                                                           const std::vector<BundleSource>& bundles);
    // The key itself until a catalogue is installed.
    static std::string lookup(std::string_view key);
    // The chosen locale tag; empty until a catalogue is installed.
    static std::string current_locale();
};

}  // namespace toolkit
