// The icons are ligatures of the Material Icons font: each name the views give an icon must
// shape into one glyph of that family, from whichever installed file start-up points it at.
#include "app/lean_start.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QTextLayout>
#include <QtTest>

class TestIconFont : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { orvel::preferPlainIconFont(); }

    void iconNameIsOneGlyph_data() {
        QTest::addColumn<QString>("name");
        // Every icon name in the views.
        for (const char* name :
             {"refresh", "info", "stop", "home", "backspace", "insert_drive_file"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void iconNameIsOneGlyph() {
        QFETCH(QString, name);
        QFont font(QStringLiteral("Material Icons"));
        font.setPixelSize(24);
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("Material Icons"));
        QTextLayout layout(name, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        qsizetype glyphs = 0;
        for (const QGlyphRun& run : layout.glyphRuns())
            glyphs += run.glyphIndexes().size();
        QCOMPARE(glyphs, qsizetype(1));
    }
};

QTEST_MAIN(TestIconFont)
#include "tst_icon_font.moc"
