/*
 * Draws column and bar charts as SVG text that can be placed straight into an HTML page. Both
 * charts find their largest value first, scale everything to it and append shapes to one string
 * from the opening tag to the closing one. The column chart also picks a byte unit and a round
 * step for its axis. The functions keep no state between calls; labels and titles arrive as plain
 * text and are escaped here.
 */
#include "reports/SvgChart.h"

#include <algorithm>
#include <cmath>

namespace SvgChart {

namespace {

constexpr int kWidth = 960;
const QString kFirstColour = QStringLiteral("#2f6fb3");
const QString kSecondColour = QStringLiteral("#e08a2c");
const QString kAxisColour = QStringLiteral("#555555");
const QString kGridColour = QStringLiteral("#dddddd");
// Labels longer than this are cut; the whole text stays in the bar's title.
constexpr int kLabelChars = 40;

// Coordinates need a decimal point whatever the locale, which QString::number gives; one decimal
// is enough for a drawing, so 14.097 becomes 14.1.
QString px(double v)
{
    return QString::number(v, 'f', 1);
}

QString svgOpen(int height)
{
    // A fixed drawing size that shrinks with the page, so the text stays as large as the
    // report's own at 100 % and the chart fits a printed page.
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" viewBox=\"0 0 %1 %2\" "
                          "style=\"max-width:100%;height:auto\" font-family=\"Arial, Helvetica, sans-serif\" "
                          "font-size=\"13\">")
        .arg(kWidth)
        .arg(height);
}

// Here y is the baseline of the letters, not their top. The four values go into a single arg call,
// so a label that itself holds "%1" isn't taken for a place marker.
QString text(double x, double y, const QString& content, const QString& anchor = QStringLiteral("start"))
{
    return QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"%3\">%4</text>")
        .arg(px(x), px(y), anchor, content.toHtmlEscaped());
}

QString rect(double x, double y, double w, double h, const QString& colour)
{
    return QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"%5\"/>")
        .arg(px(x), px(y), px(w), px(h), colour);
}

// 40 characters stay as they are; 41 become 39 and an ellipsis. Callers cut before text() escapes,
// so an entity such as &amp; can't be split.
QString cut(const QString& label)
{
    return label.size() > kLabelChars ? label.left(kLabelChars - 1) + QChar(0x2026) : label;
}

} // namespace

// The largest value sets one unit for the whole axis: 5000000 bytes pass 1048576 and give the
// second unit, while 500 bytes stay in the smallest and read as a fraction.
ByteUnit byteUnitFor(std::int64_t largest)
{
    constexpr double kib = 1024.0;
    const double v = static_cast<double>(largest);
    if (v >= kib * kib * kib)
        return {QStringLiteral("Гбайт"), kib * kib * kib};
    if (v >= kib * kib)
        return {QStringLiteral("Мбайт"), kib * kib};
    return {QStringLiteral("Кбайт"), kib};
}

QString decimal(double value, int decimals)
{
    QString s = QString::number(value, 'f', decimals);
    // Zeros go only after a decimal point: "2.50" ends as "2,5" and "3.00" as "3", but "100" keeps
    // its zeros.
    if (s.contains(QLatin1Char('.'))) {
        while (s.endsWith(QLatin1Char('0')))
            s.chop(1);
        if (s.endsWith(QLatin1Char('.')))
            s.chop(1);
    }
    // A tiny negative value rounds to "-0", which would look odd on an axis.
    if (s == QLatin1String("-0"))
        s = QStringLiteral("0");
    return s.replace(QLatin1Char('.'), QLatin1Char(','));
}

// Rounds value / marks up to 1, 2, 5 or 10 times a power of ten, so the axis needs about that many
// steps or fewer. 12 over 5 marks is 2.4 and becomes 5; 37 is 7.4 and becomes 10.
double niceStep(double value, int marks)
{
    // Written as a negation so that NaN ends here too, before the logarithm.
    if (!(value > 0))
        return 1;
    const double raw = value / marks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // The small tolerance keeps a value that rounding lifted just above a round number from
    // jumping to the next step.
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power * (1 + 1e-9))
            return m * power;
    return 10 * power;
}

QString columns(const QList<Column>& list, const QString& firstName, const QString& secondName)
{
    constexpr int height = 380;
    constexpr double left = 70, right = 16, top = 40, bottom = 52;
    const double plotW = kWidth - left - right;
    const double plotH = height - top - bottom;
    std::int64_t largest = 0;
    for (const Column& c : list)
        largest = std::max({largest, c.first, c.second});
    const ByteUnit unit = byteUnitFor(largest);
    const double inUnit = static_cast<double>(largest) / unit.bytes;
    // Without traffic the axis is laid out for 1 unit, so step and axisMax stay above zero and the
    // divisions below hold.
    const double step = niceStep(inUnit > 0 ? inUnit : 1, 5);
    // The axis ends on the first full step at or above the largest value: 12 with step 5 gives 15.
    const double axisMax = std::max(step, std::ceil(inUnit / step - 1e-9) * step);
    // As many decimals as the step needs: 0.2 takes one, 0.05 takes two.
    const int decimals = step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));

    QString out = svgOpen(height);
    // Legend and unit above the plot.
    out += rect(left, 12, 14, 14, kFirstColour) + text(left + 20, 24, firstName);
    out += rect(left + 160, 12, 14, 14, kSecondColour) + text(left + 180, 24, secondName);
    out += text(left - 8, top - 8, unit.name, QStringLiteral("end"));
    // Half a step of slack keeps the top line when repeated adding overshoots axisMax slightly.
    // SVG counts y downwards, so larger values get a smaller y.
    for (double v = 0; v <= axisMax + step / 2; v += step) {
        const double y = top + plotH - v / axisMax * plotH;
        out += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"%4\"/>")
                   .arg(px(left), px(y), px(left + plotW), v == 0 ? kAxisColour : kGridColour);
        out += text(left - 8, y + 4, decimal(v, decimals), QStringLiteral("end"));
    }
    const qsizetype n = list.size();
    if (n > 0) {
        // Each slot is split into a tenth of margin, two bars of four tenths and another tenth.
        // With 62 columns it is 874 / 62, about 14 wide; at 64 per label, every fifth column is
        // labelled.
        const double slot = plotW / double(n);
        const double bar = slot * 0.4;
        // As many labels as fit side by side, the first column always labelled.
        const qsizetype every = std::max<qsizetype>(1, qsizetype(std::ceil(double(n) * 64.0 / plotW)));
        const double scale = plotH / (axisMax * unit.bytes);
        for (qsizetype i = 0; i < n; ++i) {
            const Column& c = list[i];
            const double x = left + slot * double(i);
            out += QStringLiteral("<g><title>") + c.title.toHtmlEscaped() + QStringLiteral("</title>");
            // The whole slot takes the pointer, so an empty period shows its title too.
            out += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"transparent\"/>")
                       .arg(px(x), px(top), px(slot), px(plotH));
            // Scaled from bytes directly, so bars and grid lines share one scale. Traffic too
            // small to see still gets half a pixel, while zero draws no bar.
            const double h1 = static_cast<double>(c.first) * scale;
            const double h2 = static_cast<double>(c.second) * scale;
            if (c.first > 0)
                out += rect(x + slot * 0.1, top + plotH - h1, bar, std::max(h1, 0.5), kFirstColour);
            if (c.second > 0)
                out += rect(x + slot * 0.5, top + plotH - h2, bar, std::max(h2, 0.5), kSecondColour);
            out += QStringLiteral("</g>");
            if (i % every == 0 && !c.label.isEmpty())
                out += text(x + slot / 2, top + plotH + 18, c.label, QStringLiteral("middle"));
        }
    }
    // Comes after the columns, because SVG paints later shapes over earlier ones.
    out += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\" stroke=\"%4\"/>")
               .arg(px(left), px(top), px(top + plotH), kAxisColour);
    out += QStringLiteral("</svg>");
    return out;
}

// One row per entry, in the order given: label, bar, value. The fixed widths leave 960 - 330 - 150
// - 10 = 470 for the longest bar.
QString bars(const QList<Bar>& list)
{
    constexpr double rowH = 26, top = 8, labelW = 330, valueW = 150;
    const double barMax = kWidth - labelW - valueW - 10;
    const int height = int(top * 2 + rowH * double(list.size()));
    std::int64_t largest = 0;
    for (const Bar& b : list)
        largest = std::max(largest, b.value);
    QString out = svgOpen(height);
    for (qsizetype i = 0; i < list.size(); ++i) {
        const Bar& b = list[i];
        const double y = top + rowH * double(i);
        // Half of the largest value gives 235. Negative values count as 0, and if no value is
        // above 0 every width is 0.
        const double w = largest > 0 ? static_cast<double>(std::max<std::int64_t>(b.value, 0)) /
                                           static_cast<double>(largest) * barMax
                                     : 0;
        out += QStringLiteral("<g><title>") + (b.label + QStringLiteral(": ") + b.valueText).toHtmlEscaped() +
               QStringLiteral("</title>");
        out += text(labelW - 8, y + rowH / 2 + 4, cut(b.label), QStringLiteral("end"));
        // At least one pixel, so a row without traffic still shows where its bar starts.
        out += rect(labelW, y + 4, std::max(w, 1.0), rowH - 8, kFirstColour);
        out += text(labelW + w + 6, y + rowH / 2 + 4, b.valueText);
        out += QStringLiteral("</g>");
    }
    out += QStringLiteral("</svg>");
    return out;
}

} // namespace SvgChart
