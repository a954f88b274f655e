#include "toolkit/qt_runtime.hpp"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

namespace toolkit::detail {

namespace {

QGuiApplication* headless_application = nullptr;

// Qt keeps references to argc and argv for the application's lifetime.
int headless_argc = 3;
char headless_arg0[] = "toolkit";
char headless_arg1[] = "-platform";
char headless_arg2[] = "offscreen";
char* headless_argv[] = {headless_arg0, headless_arg1, headless_arg2, nullptr};

void quiet_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::abort();
    }
}

}  // namespace

void ensure_gui_application() {
    if (QCoreApplication::instance() != nullptr) return;
    // Starting the offscreen platform, Qt warns about desktop settings that do not matter for
    // drawing into images (such as a missing XDG_RUNTIME_DIR); a headless render or a command
    // line job should print only its own lines.
    QtMessageHandler previous = qInstallMessageHandler(quiet_handler);
    // Kept until the process ends (or a window replaces it): fonts and images belong to it.
    headless_argc = 3;
    headless_application = new QGuiApplication(headless_argc, headless_argv);
    qInstallMessageHandler(previous);
}

bool owns_headless_application() {
    return headless_application != nullptr && QCoreApplication::instance() == headless_application;
}

void drop_headless_application() {
    if (!owns_headless_application()) return;
    delete headless_application;
    headless_application = nullptr;
}

namespace {

// Calls sink(code_point, first_byte) for every code point; an invalid byte is U+FFFD alone.
template <typename Sink>
void each_code_point(std::string_view bytes, Sink&& sink) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const size_t start = i;
        unsigned char b = s[i];
        char32_t cp = 0xFFFD;
        size_t len = 1;
        size_t need = 0;
        char32_t min = 0;
        if (b < 0x80) {
            cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            need = 1, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3, cp = b & 0x07, min = 0x10000;
        }
        if (need > 0) {
            bool ok = i + need < n;
            for (size_t k = 1; ok && k <= need; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) ok = false;
                else cp = (cp << 6) | (s[i + k] & 0x3F);
            }
            if (ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                len = need + 1;
            } else {
                cp = 0xFFFD;  // one byte at a time, so the next byte gets its own chance
            }
        }
        i += len;
        sink(cp, start);
    }
}

void append_code_point(QString& text, char32_t cp) {
    if (cp >= 0x10000) {
        text.append(QChar(QChar::highSurrogate(cp)));
        text.append(QChar(QChar::lowSurrogate(cp)));
    } else {
        text.append(QChar(static_cast<char16_t>(cp)));
    }
}

}  // namespace

DecodedText decode_utf8(std::string_view bytes) {
    DecodedText out;
    out.text.reserve(static_cast<qsizetype>(bytes.size()));
    out.byte_of.reserve(bytes.size() + 1);
    each_code_point(bytes, [&](char32_t cp, size_t start) {
        append_code_point(out.text, cp);
        out.byte_of.push_back(start);
        if (cp >= 0x10000) out.byte_of.push_back(start);
    });
    out.byte_of.push_back(bytes.size());
    return out;
}

QString qstring_from_utf8(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    each_code_point(bytes, [&](char32_t cp, size_t) { append_code_point(text, cp); });
    return text;
}

std::string to_utf8(const QString& text) {
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace toolkit::detail
