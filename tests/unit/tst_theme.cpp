// The theme's text roles and colours.
#include "qml/theme.h"

#include <QTest>

using namespace orvel;

// Pins the look of the shared Theme object to literal values. The text roles are read by property
// name through the meta-object system, the plain colours through the C++ getters.
class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void themeRoles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<QColor>("color");
        const QColor light = QColor(0xFFEDE0D4u); // neutral tone 90 of the seed
        const QColor grey = QColor(0xFF9E9E9Eu);
        QTest::newRow("titleLarge") << "titleLarge" << 58 << light;
        QTest::newRow("titleMedium") << "titleMedium" << 38 << light;
        QTest::newRow("titleSmall") << "titleSmall" << 24 << light;
        QTest::newRow("bodyLarge") << "bodyLarge" << 22 << grey;
        QTest::newRow("bodyMedium") << "bodyMedium" << 20 << grey;
    }

    void themeRoles() {
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(QColor, color);
        // An unknown name gives an invalid QVariant, which converts to a default TextRole, so a
        // renamed property shows up as a failed comparison and not as a compile error.
        const QVariant value = Theme::instance()->property(name.toLatin1().constData());
        const TextRole role = value.value<TextRole>();
        // QFont reports -1 here when its size was set in points, so the roles must set theirs in
        // pixels.
        QCOMPARE(role.font.pixelSize(), size);
        QCOMPARE(role.font.family(), QStringLiteral("Roboto"));
        QCOMPARE(role.color, color);
    }

    void themeColours() {
        const Theme* theme = Theme::instance();
        QCOMPARE(theme->background(), QColor(0xFF000000u));
        QCOMPARE(theme->primaryDark(), QColor(0xFF000000u));
        QCOMPARE(theme->primary(), QColor(0xFFF4BD6Fu));
        QCOMPARE(theme->error(), QColor(0xFFFFB4ABu));
        QCOMPARE(theme->onBackground(), QColor(0xFFEDE0D4u));
        // Repeated calls must return the same object.
        QCOMPARE(Theme::instance(), theme);
    }
};

QTEST_GUILESS_MAIN(TestTheme)
#include "tst_theme.moc"
