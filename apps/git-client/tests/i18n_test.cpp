/*
 * Checks how a message catalogue is chosen, parsed and installed, using bundle texts held in
 * memory. The locale variables are reduced to one setting, the setting picks a bundle by its tag,
 * and a lookup tries the chosen locale, then the fallback locale, then gives back the key itself.
 * The tests before the last keep their results in local variables. The last one changes the
 * process environment and the catalogue held by I18nManager, so its steps must run in the order
 * written.
 */
#include "toolkit/i18n.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

using toolkit::BundleSource;
using toolkit::Catalogue;

// Adjacent literals join into one string, so the worker-stopped message is still a single bundle
// line; a newline between its halves would turn the second half into a line without a separator
// and make the build fail.
const std::vector<BundleSource> BUNDLES = {
    {"en-US",
     "git-remote-running = Working with remote…\n"
     "git-remote-busy = Wait for the current remote operation to finish.\n"
     "git-remote-worker-stopped = The remote worker stopped unexpectedly. Check repository state before "
     "retrying.\n"},
    {"de-DE",
     "git-remote-running = Remote-Vorgang läuft…\n"
     "git-remote-busy = Warte, bis der aktuelle Remote-Vorgang abgeschlossen ist.\n"
     "git-remote-worker-stopped = Der Remote-Prozess wurde unerwartet beendet. Prüfe den Repository-Zustand vor "
     "einem erneuten Versuch.\n"},
};

// The first non-empty value among LC_ALL, LC_MESSAGES and LANG decides, in that order. With
// LC_MESSAGES=de_DE.UTF-8 and LANG=en_US.UTF-8 the setting is German, so de-DE is built. Encoding
// and modifier are ignored: de_CH.utf8@euro still reaches de-DE.
TEST(I18n, LocaleEnvironmentChoosesTheBundle) {
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"", "", "de_DE.UTF-8", "de-DE"},
        {"", "", "de", "de-DE"},
        {"", "", "de_AT", "de-DE"},
        {"", "", "de_CH.utf8@euro", "de-DE"},
        {"", "", "en_US.UTF-8", "en-US"},
        {"", "", "en_GB.UTF-8", "en-US"},
        {"", "", "fr_FR.UTF-8", "en-US"},
        {"", "", "C", "en-US"},
        {"", "", "C.UTF-8", "en-US"},
        {"", "", "POSIX", "en-US"},
        {"", "", "", "en-US"},
        {"", "de_DE.UTF-8", "en_US.UTF-8", "de-DE"},
        {"de_DE.UTF-8", "en_US.UTF-8", "en_US.UTF-8", "de-DE"},
        // LC_ALL set to C overrides a German LANG, as it does for every other program.
        {"C", "", "de_DE.UTF-8", "en-US"},
    };
    for (const auto& c : cases) {
        auto setting = toolkit::messages_locale_setting(c.lc_all, c.lc_messages, c.lang);
        auto catalogue = Catalogue::build("en-US", BUNDLES, setting);
        // Stops before the dereference below, since a failed build holds an error and no
        // catalogue.
        ASSERT_TRUE(catalogue) << catalogue.error();
        EXPECT_EQ(catalogue->locale(), c.expected)
            << "LC_ALL=" << c.lc_all << " LC_MESSAGES=" << c.lc_messages << " LANG=" << c.lang;
    }
}

// For de_CH with no exact tag, a bare "de" wins even when listed after de-DE; without it the first
// tag of the same language is taken, here de-AT. Letter case does not matter, and a setting with
// no language part, such as "_DE", matches nothing and yields the fallback.
TEST(I18n, RegionMatchPrefersTheExactTagThenALanguageOnlyTag) {
    struct Case {
        const char* setting;
        std::vector<std::string> available;
        const char* expected;
    } cases[] = {
        {"de_DE", {"de-AT", "de-DE"}, "de-DE"},
        {"de_CH", {"de-AT", "de-DE"}, "de-AT"},
        {"de_CH", {"de-DE", "de"}, "de"},
        {"DE_de", {"en-US", "de-DE"}, "de-DE"},
        {"pt_BR", {"en-US", "de-DE"}, "en-US"},
        {"_DE", {"en-US", "de-DE"}, "en-US"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toolkit::choose_locale(c.setting, c.available, "en-US"), c.expected) << c.setting;
}

TEST(I18n, LookupTextsInBothLocales) {
    auto english = Catalogue::build("en-US", BUNDLES, "en_US.UTF-8");
    auto german = Catalogue::build("en-US", BUNDLES, "de_DE.UTF-8");
    ASSERT_TRUE(english && german);
    EXPECT_EQ(english->lookup("git-remote-running"), "Working with remote…");
    EXPECT_EQ(english->lookup("git-remote-busy"), "Wait for the current remote operation to finish.");
    EXPECT_EQ(english->lookup("git-remote-worker-stopped"),
              "The remote worker stopped unexpectedly. Check repository state before retrying.");
    EXPECT_EQ(german->lookup("git-remote-running"), "Remote-Vorgang läuft…");
    EXPECT_EQ(german->lookup("git-remote-busy"), "Warte, bis der aktuelle Remote-Vorgang abgeschlossen ist.");
    EXPECT_EQ(german->lookup("git-remote-worker-stopped"),
              "Der Remote-Prozess wurde unerwartet beendet. Prüfe den Repository-Zustand vor einem erneuten "
              "Versuch.");
}

TEST(I18n, MissingMessageFallsBackToTheFallbackLocaleThenToTheKey) {
    std::vector<BundleSource> bundles = {
        {"en-US", "greeting = Hello\nfarewell = Goodbye\n"},
        {"de-DE", "greeting = Hallo\n"},
    };
    // The German bundle lacks "farewell", so that lookup must reach the English text although
    // de-DE is the chosen locale.
    auto german = Catalogue::build("en-US", bundles, "de_DE.UTF-8");
    ASSERT_TRUE(german) << german.error();
    EXPECT_EQ(german->lookup("greeting"), "Hallo");
    EXPECT_EQ(german->lookup("farewell"), "Goodbye");
    EXPECT_EQ(german->lookup("no-such-message"), "no-such-message");
}

TEST(I18n, BundleLines) {
    struct Case {
        std::string text;
        std::optional<toolkit::MessageBundle> messages;  // absent: an error naming the line
        std::string error;
    } cases[] = {
        {"a = one\n\n   \nb = two", toolkit::MessageBundle{{"a", "one"}, {"b", "two"}}, ""},
        {"a = one\r\nb = two\r\n", toolkit::MessageBundle{{"a", "one"}, {"b", "two"}}, ""},
        {"sum = 1 + 1 = 2\n", toolkit::MessageBundle{{"sum", "1 + 1 = 2"}}, ""},
        {"empty = \n", toolkit::MessageBundle{{"empty", ""}}, ""},
        {"", toolkit::MessageBundle{}, ""},
        {"a = one\nno separator here\n", std::nullopt, "line 2: expected \"identifier = text\""},
        {"a=one\n", std::nullopt, "line 1: expected \"identifier = text\""},
        {"\n\n = text\n", std::nullopt, "line 3: empty identifier"},
        {"a = one\nb = two\na = three\n", std::nullopt, "line 3: duplicate identifier \"a\""},
        {"a  = one\n", std::nullopt, "line 1: identifier \"a \" contains white space"},
    };
    for (const auto& c : cases) {
        auto parsed = toolkit::parse_bundle(c.text);
        // Tests whether a map is expected, not whether it has entries: the empty text must parse
        // successfully to an empty map.
        if (c.messages) {
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
            EXPECT_EQ(*parsed, *c.messages) << c.text;
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), c.error) << c.text;
        }
    }
}

TEST(I18n, CatalogueRefusesMalformedSets) {
    struct Case {
        std::vector<BundleSource> bundles;
        std::string error;
    } cases[] = {
        {{{"en-US", "a = one\n"}, {"de-DE", "a = eins\na\n"}},
         "message bundle \"de-DE\", line 2: expected \"identifier = text\""},
        {{{"de-DE", "a = eins\n"}}, "no message bundle for the fallback locale \"en-US\""},
        {{{"en-US", "a = one\n"}, {"en-US", "a = two\n"}}, "message bundle \"en-US\" is given twice"},
        {{{"en-US", "a = one\n"}, {"", "a = two\n"}}, "a message bundle has an empty locale tag"},
    };
    for (const auto& c : cases) {
        // An empty setting selects en-US, yet the malformed German bundle in the first case must
        // still be refused, so errors surface even in a bundle that the user's locale would not
        // choose.
        auto catalogue = Catalogue::build("en-US", c.bundles, "");
        ASSERT_FALSE(catalogue) << c.error;
        EXPECT_EQ(catalogue.error(), c.error);
    }
}

TEST(I18n, InstallSystemReadsTheEnvironmentAndKeepsTheOldCatalogueOnFailure) {
    ::setenv("LC_ALL", "", 1);
    ::setenv("LC_MESSAGES", "", 1);
    ::setenv("LANG", "de_AT.UTF-8", 1);
    // Holds only while no other code in this process has installed a catalogue, because
    // I18nManager's state is shared.
    EXPECT_EQ(toolkit::I18nManager::lookup("git-remote-busy"), "git-remote-busy") << "nothing installed yet";

    ASSERT_TRUE(toolkit::I18nManager::install_system("en-US", BUNDLES));
    EXPECT_EQ(toolkit::I18nManager::current_locale(), "de-DE");
    EXPECT_EQ(toolkit::I18nManager::lookup("git-remote-busy"),
              "Warte, bis der aktuelle Remote-Vorgang abgeschlossen ist.");

    ::setenv("LANG", "en_US.UTF-8", 1);
    // LANG is English by now, so finding de-DE afterwards proves that the earlier catalogue was
    // kept and not rebuilt from the environment.
    auto failed = toolkit::I18nManager::install_system("en-US", {{"en-US", "broken line\n"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "message bundle \"en-US\", line 1: expected \"identifier = text\"");
    EXPECT_EQ(toolkit::I18nManager::current_locale(), "de-DE");

    // A later successful install replaces the catalogue and reads the environment afresh.
    ASSERT_TRUE(toolkit::I18nManager::install_system("en-US", BUNDLES));
    EXPECT_EQ(toolkit::I18nManager::lookup("git-remote-running"), "Working with remote…");
}

}  // namespace
