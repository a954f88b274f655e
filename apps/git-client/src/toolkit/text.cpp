#include "toolkit/text.hpp"

#include <QFont>
#include <QGlyphRun>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_map>

#include "toolkit/painter.hpp"
#include "toolkit/painter_impl.hpp"
#include "toolkit/qt_runtime.hpp"

namespace toolkit {

namespace {

// Fonts are sized against a 96 dpi reference so that a pixel size here is a pixel size on every
// device (QFont only takes whole pixel sizes directly; point sizes convert with the device's dpi).
constexpr double REFERENCE_DPI = 96.0;
// Sizes beyond these are caller bugs; clamping keeps Qt from allocating absurd glyph caches.
constexpr double MIN_SIZE = 1.0;
constexpr double MAX_SIZE = 512.0;
// Remembered widths per face; cleared when full rather than tracked for recency.
constexpr size_t WIDTH_CACHE_LIMIT = 4096;

const QString ELLIPSIS = QStringLiteral("\u2026");
// Named right after the primary family: fontconfig's generic fallback would otherwise answer
// emoji from a monochrome font that lacks skin tones and joined sequences. The primary fonts
// have no emoji, so this font only ever supplies those; CJK comes from the generic fallback.
const QString EMOJI_FAMILY = QStringLiteral("Noto Color Emoji");

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

QFont::Weight weight_for(int weight) {
    switch (std::clamp(weight, 0, 3)) {
        case 0: return QFont::Normal;
        case 1: return QFont::Medium;
        case 2: return QFont::DemiBold;
        default: return QFont::Bold;
    }
}

bool usable_size(double size) { return std::isfinite(size) && size > 0; }

// Emoji with skin tones, flags, keycaps and joined sequences are single pictures only after the
// emoji font's substitutions run, which code text otherwise turns off to keep "=>" as typed.
// Every emoji lies in a plane-1 block (F0 9F …) or is joined by one of these marks.
bool needs_shaping(std::string_view text) {
    static constexpr std::string_view MARKS[] = {"\xE2\x80\x8D", "\xEF\xB8\x8F", "\xE2\x83\xA3", "\xF3\xA0"};
    if (text.find("\xF0\x9F") != std::string_view::npos) return true;
    for (std::string_view mark : MARKS) {
        if (text.find(mark) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

struct TextRenderer::Impl {
    struct Face {
        QFont font;
        QFontMetricsF metrics;
        double pixel_size;
        std::unordered_map<std::string, double, StringHash, std::equal_to<>> widths;
    };
    using Key = std::tuple<long, int, bool, bool, bool>;

    QImage reference{1, 1, QImage::Format_ARGB32_Premultiplied};
    std::map<Key, std::unique_ptr<Face>> faces;

    Face& face(double size, TextStyle style, std::string_view text) {
        double px = std::clamp(size, MIN_SIZE, MAX_SIZE);
        int weight = std::clamp(style.weight, 0, 3);
        const bool shaped = !style.monospace || needs_shaping(text);
        Key key{std::lround(px * 64), weight, style.monospace, style.italic, shaped};
        auto it = faces.find(key);
        if (it != faces.end()) return *it->second;

        QFont font;
        if (style.monospace) {
            font.setFamilies({QStringLiteral("JetBrains Mono"), EMOJI_FAMILY, QStringLiteral("monospace")});
            font.setStyleHint(QFont::Monospace);
            font.setFixedPitch(true);
            // Code shows the characters as typed: no "=>" or "!=" drawn as one ligature glyph.
            if (!shaped) font.setStyleStrategy(QFont::PreferNoShaping);
        } else {
            // "sans-serif" lets fontconfig pick the desktop's default when Inter is missing.
            font.setFamilies({QStringLiteral("Inter"), EMOJI_FAMILY, QStringLiteral("sans-serif")});
            font.setStyleHint(QFont::SansSerif);
        }
        font.setWeight(weight_for(weight));
        font.setItalic(style.italic);
        font.setPointSizeF(px * 72.0 / REFERENCE_DPI);
        // Without horizontal hinting, advances do not depend on the device scale, so text
        // measured in logical pixels lays out the same at 1× and 2×.
        font.setHintingPreference(QFont::PreferVerticalHinting);
        font.setKerning(true);
        auto made = std::make_unique<Face>(Face{font, QFontMetricsF(font, &reference), px, {}});
        return *faces.emplace(key, std::move(made)).first->second;
    }

    double width(Face& f, std::string_view text) {
        if (text.empty()) return 0;
        if (auto it = f.widths.find(text); it != f.widths.end()) return it->second;
        double w = f.metrics.horizontalAdvance(detail::qstring_from_utf8(text));
        if (f.widths.size() >= WIDTH_CACHE_LIMIT) f.widths.clear();
        f.widths.emplace(std::string(text), w);
        return w;
    }

    double width_q(Face& f, const QString& text) { return text.isEmpty() ? 0 : f.metrics.horizontalAdvance(text); }

    TextMetrics measure(std::string_view text, double size, TextStyle style) {
        if (!usable_size(size)) return {};
        Face& f = face(size, style, text);
        return {width(f, text), f.metrics.height(), f.metrics.ascent()};
    }

    void draw(Painter& painter, std::string_view text, Point top_left, double size, TextStyle style, Color color) {
        if (text.empty() || !usable_size(size) || !(color.a > 0)) return;
        Face& f = face(size, style, text);
        QPainter& p = painter.impl().qpainter();
        QFont font = f.font;
        if (QPaintDevice* device = p.device()) {
            int dpi = device->logicalDpiY();
            if (dpi > 0 && dpi != static_cast<int>(REFERENCE_DPI)) font.setPointSizeF(f.pixel_size * 72.0 / dpi);
        }
        // The baseline sits on a device pixel so glyphs are not smeared across two rows.
        double scale = painter.impl().scale();
        double baseline = std::round((top_left.y + f.metrics.ascent()) * scale) / scale;
        p.save();
        p.setFont(font);
        p.setPen(detail::to_qcolor(color));
        p.drawText(QPointF(top_left.x, baseline), detail::qstring_from_utf8(text));
        p.restore();
        if (auto* log = painter.impl().text_log) {
            Rect box = Rect::from_size(top_left.x, top_left.y, width(f, text), f.metrics.height());
            QRectF clip = painter.impl().clip();
            Rect visible = box.intersect({clip.left(), clip.top(), clip.right(), clip.bottom()});
            Color drawn = color.with_alpha(color.a * painter.impl().layer_opacity());
            log->push_back({std::string(text), box, visible, drawn, f.pixel_size, style.weight, style.monospace});
        }
    }

    // UTF-16 positions where a caret may stand (grapheme cluster boundaries), 0 and size included.
    static std::vector<qsizetype> boundaries(const QString& text) {
        std::vector<qsizetype> out;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        out.push_back(0);
        while (finder.toNextBoundary() != -1) {
            qsizetype pos = finder.position();
            if (pos > out.back()) out.push_back(pos);
        }
        if (out.back() != text.size()) out.push_back(text.size());
        return out;
    }

    std::string elide(std::string_view text, double size, TextStyle style, double max_width) {
        if (!usable_size(size)) return std::string(text);
        if (!(max_width >= 0)) return {};
        Face& f = face(size, style, text);
        if (width(f, text) <= max_width) return std::string(text);
        if (width_q(f, ELLIPSIS) > max_width) return {};
        detail::DecodedText decoded = detail::decode_utf8(text);
        std::vector<qsizetype> cuts = boundaries(decoded.text);
        auto fits = [&](qsizetype cut) {
            QString prefix = decoded.text.left(cut);
            return width_q(f, prefix + ELLIPSIS) <= max_width;
        };
        // Widths grow with the prefix, so the longest prefix that fits is found by bisection.
        size_t lo = 0, hi = cuts.size() - 1;  // cuts[lo] fits (the empty prefix), cuts[hi] does not
        while (hi - lo > 1) {
            size_t mid = lo + (hi - lo) / 2;
            if (fits(cuts[mid])) lo = mid;
            else hi = mid;
        }
        qsizetype cut = cuts[lo];
        // "word …" reads worse than "word…".
        while (cut > 0 && decoded.text.at(cut - 1).isSpace()) --cut;
        std::string out(text.substr(0, decoded.byte_of[static_cast<size_t>(cut)]));
        out += "\u2026";
        return out;
    }

    // Glyph 0 is a font's ".notdef" box: what a character no font covers is drawn as.
    size_t missing_glyphs(std::string_view text, double size, TextStyle style) {
        if (text.empty() || !usable_size(size)) return 0;
        Face& f = face(size, style, text);
        QTextLayout layout(detail::qstring_from_utf8(text), f.font, &reference);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        size_t missing = 0;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (quint32 glyph : run.glyphIndexes()) missing += glyph == 0 ? 1 : 0;
        }
        return missing;
    }

    std::vector<Caret> caret_stops(std::string_view text, double size, TextStyle style) {
        if (text.empty() || !usable_size(size)) return {{0, 0}};
        Face& f = face(size, style, text);
        detail::DecodedText decoded = detail::decode_utf8(text);
        QTextLayout layout(decoded.text, f.font, &reference);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        std::vector<Caret> out;
        for (qsizetype pos : boundaries(decoded.text)) {
            double x = line.isValid() ? line.cursorToX(static_cast<int>(pos)) : 0;
            out.push_back({x, decoded.byte_of[static_cast<size_t>(pos)]});
        }
        out.front().x = 0;
        // The end stands exactly at the measured width, so a caret after the text and the text's
        // own measurement agree.
        out.back().x = width(f, text);
        return out;
    }
};

size_t TextRenderer::missing_glyphs(std::string_view text, double size, TextStyle style) {
    return impl_->missing_glyphs(text, size, style);
}

TextRenderer::TextRenderer() {
    detail::ensure_gui_application();
    impl_ = std::make_unique<Impl>();
}

TextRenderer::~TextRenderer() = default;

TextMetrics TextRenderer::measure(std::string_view text, double size) { return impl_->measure(text, size, {}); }

TextMetrics TextRenderer::measure_weighted(std::string_view text, double size, int weight) {
    return impl_->measure(text, size, TextStyle{weight, false, false});
}

TextMetrics TextRenderer::measure_styled(std::string_view text, double size, TextStyle style) {
    return impl_->measure(text, size, style);
}

void TextRenderer::draw_text(Painter& painter, std::string_view text, Point top_left, double size, Color color) {
    impl_->draw(painter, text, top_left, size, {}, color);
}

void TextRenderer::draw_text_weighted(Painter& painter, std::string_view text, Point top_left, double size,
                                      int weight, Color color) {
    impl_->draw(painter, text, top_left, size, TextStyle{weight, false, false}, color);
}

void TextRenderer::draw_text_styled(Painter& painter, std::string_view text, Point top_left, double size,
                                    TextStyle style, Color color) {
    impl_->draw(painter, text, top_left, size, style, color);
}

std::string TextRenderer::elide_to_width(std::string_view text, double size, double width) {
    return impl_->elide(text, size, {}, width);
}

std::string TextRenderer::elide_to_width_weighted(std::string_view text, double size, int weight, double width) {
    return impl_->elide(text, size, TextStyle{weight, false, false}, width);
}

std::string TextRenderer::elide_to_width_styled(std::string_view text, double size, TextStyle style, double width) {
    return impl_->elide(text, size, style, width);
}

std::vector<TextRenderer::Caret> TextRenderer::caret_stops(std::string_view text, double size, TextStyle style) {
    return impl_->caret_stops(text, size, style);
}

}  // namespace toolkit
