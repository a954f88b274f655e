#include "toolkit/text.hpp"

#include <QFont>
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

}  // namespace

struct TextRenderer::Impl {
    struct Face {
        QFont font;
        QFontMetricsF metrics;
        double pixel_size;
        std::unordered_map<std::string, double, StringHash, std::equal_to<>> widths;
    };
    using Key = std::tuple<long, int, bool, bool>;

    QImage reference{1, 1, QImage::Format_ARGB32_Premultiplied};
    std::map<Key, std::unique_ptr<Face>> faces;

    Face& face(double size, TextStyle style) {
        double px = std::clamp(size, MIN_SIZE, MAX_SIZE);
        int weight = std::clamp(style.weight, 0, 3);
        Key key{std::lround(px * 64), weight, style.monospace, style.italic};
        auto it = faces.find(key);
        if (it != faces.end()) return *it->second;

        QFont font;
        if (style.monospace) {
            font.setFamilies({QStringLiteral("JetBrains Mono"), QStringLiteral("monospace")});
            font.setStyleHint(QFont::Monospace);
            font.setFixedPitch(true);
            // Code shows the characters as typed: no "=>" or "!=" drawn as one ligature glyph.
            font.setStyleStrategy(QFont::PreferNoShaping);
        } else {
            // "sans-serif" lets fontconfig pick the desktop's default when Inter is missing.
            font.setFamilies({QStringLiteral("Inter"), QStringLiteral("sans-serif")});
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
        Face& f = face(size, style);
        return {width(f, text), f.metrics.height(), f.metrics.ascent()};
    }

    void draw(Painter& painter, std::string_view text, Point top_left, double size, TextStyle style, Color color) {
        if (text.empty() || !usable_size(size) || !(color.a > 0)) return;
        Face& f = face(size, style);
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
        Face& f = face(size, style);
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

    std::vector<Caret> caret_stops(std::string_view text, double size, TextStyle style) {
        if (text.empty() || !usable_size(size)) return {{0, 0}};
        Face& f = face(size, style);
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
