/*
 * Turns message bundles into an immutable catalogue and shares one such catalogue across the
 * process. Installation reads the locale environment, parses each bundle, picks the best matching
 * tag and swaps the finished catalogue in under a mutex. A lookup takes a shared pointer under
 * that mutex and searches after releasing it, so a replaced catalogue lives until its last reader
 * is done. Any error in parsing or building comes back before the swap.
 */
#include "toolkit/i18n.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace toolkit {

namespace {

constexpr std::string_view SEPARATOR = " = ";

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Empty text counts as not alphabetic, which is how split_locale rejects an empty setting.
bool is_alpha(std::string_view text) {
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return !text.empty();
}

struct LanguageRegion {
    std::string language;  // lower case
    std::string region;    // lower case, may be empty
};

// "de_DE.UTF-8@euro" → (de, de), "de-AT" → (de, at), "de" → (de, ""). Absent for the portable
// locales and anything that does not start with a language code.
std::optional<LanguageRegion> split_locale(std::string_view value) {
    // The codeset and modifier go first, so "C.UTF-8" is recognised as "C" below and "de_DE.UTF-8"
    // leaves no codeset in the region.
    value = value.substr(0, value.find_first_of(".@"));
    if (value == "C" || value == "POSIX") return std::nullopt;
    size_t cut = value.find_first_of("_-");
    std::string_view language = value.substr(0, cut);
    // Everything after the first separator is the region: "zh-Hant-TW" gives "zh" and "hant-tw",
    // which matches only a tag with that same remainder.
    std::string_view region = cut == std::string_view::npos ? std::string_view{} : value.substr(cut + 1);
    if (!is_alpha(language)) return std::nullopt;
    return LanguageRegion{ascii_lower(language), ascii_lower(region)};
}

std::string line_error(size_t number, std::string_view what) {
    return "line " + std::to_string(number) + ": " + std::string(what);
}

}  // namespace

std::expected<MessageBundle, std::string> parse_bundle(std::string_view text) {
    MessageBundle messages;
    size_t number = 0;
    while (!text.empty()) {
        // Counted before blank lines are skipped, so errors give the line's position in the text.
        ++number;
        size_t end = text.find('\n');
        // With no newline left, end is npos and the line is the whole rest, so the last line needs
        // no newline.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (is_blank(line)) continue;

        // The first separator splits the line, so the message may contain another: "a = b = c"
        // stores "b = c" under "a". The spaces are part of the separator, so "a=b" is an error,
        // while "a = " stores an empty message.
        size_t separator = line.find(SEPARATOR);
        if (separator == std::string_view::npos)
            return std::unexpected(line_error(number, "expected \"identifier = text\""));
        std::string_view identifier = line.substr(0, separator);
        if (identifier.empty()) return std::unexpected(line_error(number, "empty identifier"));
        // "key  = text" would otherwise store "key " and every lookup of "key" would miss.
        if (identifier.find_first_of(" \t") != std::string_view::npos)
            return std::unexpected(
                line_error(number, "identifier \"" + std::string(identifier) + "\" contains white space"));
        // emplace leaves an existing entry alone and reports it, which turns a repeated identifier
        // into an error rather than a silent override.
        auto [it, inserted] =
            messages.emplace(std::string(identifier), std::string(line.substr(separator + SEPARATOR.size())));
        if (!inserted)
            return std::unexpected(line_error(number, "duplicate identifier \"" + std::string(identifier) + "\""));
    }
    return messages;
}

std::string_view messages_locale_setting(std::string_view lc_all, std::string_view lc_messages,
                                         std::string_view lang) {
    if (!lc_all.empty()) return lc_all;
    if (!lc_messages.empty()) return lc_messages;
    return lang;
}

std::string choose_locale(std::string_view setting, const std::vector<std::string>& available,
                          std::string_view fallback) {
    auto wanted = split_locale(setting);
    if (!wanted) return std::string(fallback);
    const std::string* same_language = nullptr;
    const std::string* language_only = nullptr;
    for (const std::string& tag : available) {
        auto offered = split_locale(tag);
        if (!offered || offered->language != wanted->language) continue;
        // An exact match ends the search at once; weaker matches are only remembered, since a
        // better tag may follow. For "de_AT" with "de-DE" and "de" available, the result is "de";
        // without "de" it is "de-DE". The tag is returned in its listed spelling, because the
        // catalogue uses it as a map key.
        if (offered->region == wanted->region) return tag;
        if (!same_language) same_language = &tag;
        if (offered->region.empty() && !language_only) language_only = &tag;
    }
    if (language_only) return *language_only;
    if (same_language) return *same_language;
    return std::string(fallback);
}

std::expected<Catalogue, std::string> Catalogue::build(std::string fallback_locale,
                                                       const std::vector<BundleSource>& bundles,
                                                       std::string_view setting) {
    Catalogue catalogue;
    // Keeps the tags in the order given, which the map would lose by sorting; choose_locale
    // prefers the earliest listed among equal matches.
    std::vector<std::string> tags;
    for (const auto& [tag, text] : bundles) {
        if (tag.empty()) return std::unexpected(std::string("a message bundle has an empty locale tag"));
        auto messages = parse_bundle(text);
        if (!messages) return std::unexpected("message bundle \"" + tag + "\", " + messages.error());
        if (!catalogue.bundles_.emplace(tag, std::move(*messages)).second)
            return std::unexpected("message bundle \"" + tag + "\" is given twice");
        tags.push_back(tag);
    }
    // Checked before choosing, so both the chosen and the fallback locale always name a bundle in
    // the map.
    if (!catalogue.bundles_.contains(fallback_locale))
        return std::unexpected("no message bundle for the fallback locale \"" + fallback_locale + "\"");
    catalogue.locale_ = choose_locale(setting, tags, fallback_locale);
    // Moved only now, as choose_locale above still reads it.
    catalogue.fallback_ = std::move(fallback_locale);
    return catalogue;
}

std::string Catalogue::lookup(std::string_view key) const {
    // The chosen locale is tried first. A message found there wins even when its text is empty.
    for (const std::string* tag : {&locale_, &fallback_}) {
        auto bundle = bundles_.find(*tag);
        if (bundle == bundles_.end()) continue;
        auto message = bundle->second.find(key);
        if (message != bundle->second.end()) return message->second;
    }
    return std::string(key);
}

namespace {

// Guards the pointer only; the catalogue it points to is const and needs no lock to read.
std::mutex installed_mutex;
std::shared_ptr<const Catalogue> installed;

std::shared_ptr<const Catalogue> current() {
    std::lock_guard lock(installed_mutex);
    return installed;
}

// An unset variable reads as empty. The view points into the environment's own storage, so it must
// be used before the variable changes.
std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view{};
}

}  // namespace

std::expected<void, std::string> I18nManager::install_system(std::string fallback_locale,
                                                             const std::vector<BundleSource>& bundles) {
    auto setting =
        messages_locale_setting(environment("LC_ALL"), environment("LC_MESSAGES"), environment("LANG"));
    auto catalogue = Catalogue::build(std::move(fallback_locale), bundles, setting);
    if (!catalogue) return std::unexpected(catalogue.error());
    auto shared = std::make_shared<const Catalogue>(std::move(*catalogue));
    // Locked only after the bundles are parsed, so lookups on other threads wait just for the
    // pointer swap.
    std::lock_guard lock(installed_mutex);
    installed = std::move(shared);
    return {};
}

std::string I18nManager::lookup(std::string_view key) {
    // The local shared pointer keeps this catalogue alive during the search, even if another
    // thread installs a new one; the result is a copy and stays valid afterwards.
    auto catalogue = current();
    return catalogue ? catalogue->lookup(key) : std::string(key);
}

std::string I18nManager::current_locale() {
    auto catalogue = current();
    return catalogue ? catalogue->locale() : std::string();
}

}  // namespace toolkit
