// The committed PNGs must be what scripts/render-icons makes of the SVGs.
// Pictures are compared pixel by pixel, not byte by byte: a newer renderer
// or PNG writer from a distribution update changes the bytes (compression,
// a stray anti-aliasing step) without changing the picture, while an SVG
// edited without rendering it again changes the picture.

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

namespace {

const QString kSource = QStringLiteral(TAVRIX_SOURCE_DIR);

// Renderer versions differ in the anti-aliasing of edges: a few pixels may
// differ strongly, the picture as a whole hardly. A changed colour, shape or
// size shows in many pixels.
constexpr int kPixelDiffers = 32;             // largest channel difference, premultiplied
constexpr double kMaxDifferingShare = 0.02;   // of all pixels
constexpr double kMaxMeanDifference = 1.0;    // per channel, of 255

struct Difference
{
    double differingShare = 0;
    double mean = 0;
};

Difference compare(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Difference d;
    qint64 sum = 0;
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int channels[4] = {std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                                     std::abs(qBlue(p[col]) - qBlue(q[col])), std::abs(qAlpha(p[col]) - qAlpha(q[col]))};
            int largest = 0;
            for (int c : channels) {
                largest = std::max(largest, c);
                sum += c;
            }
            if (largest > kPixelDiffers)
                ++differing;
        }
    }
    const qint64 pixels = qint64(x.width()) * x.height();
    d.mean = pixels ? double(sum) / double(pixels * 4) : 0;
    d.differingShare = pixels ? double(differing) / double(pixels) : 0;
    return d;
}

} // namespace

class TestIconsRendered : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pictureMatchesItsSource_data();
    void pictureMatchesItsSource();
    void everyPictureHasASource();

private:
    QTemporaryDir m_out;
};

void TestIconsRendered::initTestCase()
{
    QVERIFY(m_out.isValid());
    QProcess probe;
    probe.start(QStringLiteral("rsvg-convert"), {QStringLiteral("--version")});
    QVERIFY2(probe.waitForFinished(10000) && probe.exitCode() == 0,
             "rsvg-convert is needed (Debian package librsvg2-bin, scripts/install-deps)");
}

void TestIconsRendered::pictureMatchesItsSource_data()
{
    QTest::addColumn<QString>("svg");
    QTest::addColumn<QString>("png");
    QTest::addColumn<int>("size"); // 0: the SVG's own width and height

    const QDir svgRoot(kSource + QStringLiteral("/resources/svg"));
    QStringList svgs;
    QDirIterator it(svgRoot.path(), {QStringLiteral("*.svg")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        svgs << it.next();
    svgs.sort();
    QVERIFY(!svgs.isEmpty());
    for (const QString& svg : svgs) {
        const QString rel = svgRoot.relativeFilePath(svg);
        const QString png = kSource + QStringLiteral("/resources/images/") + rel.left(rel.size() - 4) + QStringLiteral(".png");
        QTest::newRow(qPrintable(rel)) << svg << png << 0;
    }
    for (int size : {48, 128, 256}) {
        QTest::newRow(qPrintable(QStringLiteral("desktop icon %1").arg(size)))
            << kSource + QStringLiteral("/resources/svg/logo.svg")
            << kSource + QStringLiteral("/packaging/icons/tavrix-manager-%1.png").arg(size) << size;
    }
}

void TestIconsRendered::pictureMatchesItsSource()
{
    QFETCH(QString, svg);
    QFETCH(QString, png);
    QFETCH(int, size);

    const QString fresh = m_out.filePath(QStringLiteral("fresh.png"));
    QStringList args;
    if (size > 0)
        args << QStringLiteral("-w") << QString::number(size) << QStringLiteral("-h") << QString::number(size);
    args << QStringLiteral("-o") << fresh << svg;
    QProcess render;
    render.start(QStringLiteral("rsvg-convert"), args);
    QVERIFY(render.waitForFinished(30000));
    QVERIFY2(render.exitCode() == 0, render.readAllStandardError().constData());

    const QImage committed(png);
    QVERIFY2(!committed.isNull(), qPrintable(png + QStringLiteral(" is missing or unreadable; run scripts/render-icons")));
    const QImage rendered(fresh);
    QVERIFY(!rendered.isNull());
    QVERIFY2(committed.size() == rendered.size(),
             qPrintable(QStringLiteral("%1 is %2x%3, its SVG renders %4x%5; run scripts/render-icons")
                            .arg(png).arg(committed.width()).arg(committed.height())
                            .arg(rendered.width()).arg(rendered.height())));
    const Difference d = compare(committed, rendered);
    QVERIFY2(d.differingShare <= kMaxDifferingShare && d.mean <= kMaxMeanDifference,
             qPrintable(QStringLiteral("%1 differs from its SVG (%2% of pixels differ, mean difference %3); run scripts/render-icons")
                            .arg(png).arg(d.differingShare * 100, 0, 'f', 1).arg(d.mean, 0, 'f', 2)));
}

void TestIconsRendered::everyPictureHasASource()
{
    // A PNG without an SVG would be a picture nobody can redraw.
    const QDir images(kSource + QStringLiteral("/resources/images"));
    QDirIterator it(images.path(), {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
    QStringList orphans;
    while (it.hasNext()) {
        const QString rel = images.relativeFilePath(it.next());
        if (!QFileInfo::exists(kSource + QStringLiteral("/resources/svg/") + rel.left(rel.size() - 4) + QStringLiteral(".svg")))
            orphans << rel;
    }
    QVERIFY2(orphans.isEmpty(), qPrintable(orphans.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(TestIconsRendered)
#include "tst_icons_rendered.moc"
