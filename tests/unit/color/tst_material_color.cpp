// Holds orvel_color to Google's material-color-utilities: golden.json holds the reference's values
// (made by tests/tools/color_golden/generate.mjs), every row must match exactly.
#include "color/material_color.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>

using namespace orvel::color;

namespace {

// The doubles in golden.json came out of another maths library; within this they are equal.
constexpr double kTolerance = 1e-3;

// Pads to eight digits and upper-cases the digits but not the prefix: 0xff becomes "0x000000FF".
// Comparing these strings instead of numbers makes a failed QCOMPARE show the colours in readable
// form.
QString hex(quint32 argb) {
    return QStringLiteral("0x") +
           QString::number(argb, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

// Base 0 lets the prefix decide, so "0xFF453C31" is read as hexadecimal. A value that is no
// string, or no number, ends the whole run, because expected colours built from it would mean
// nothing.
quint32 argbFromJson(const QJsonValue& value) {
    bool ok = false;
    const quint32 argb = value.toString().toUInt(&ok, 0);
    if (!ok)
        qFatal("golden.json: not an ARGB value: %s", qPrintable(value.toString()));
    return argb;
}

// Ties a palette's key in golden.json to the member that holds it, so one test body can check
// whichever palette a row names.
struct NamedPalette {
    const char* name;
    TonalPalette CorePalette::*palette;
};

// Test rows carry an index into this array. The order is free, but each name must match its key
// under "palettes" in golden.json.
constexpr std::array kPalettes = {
    NamedPalette{"primary", &CorePalette::primary},
    NamedPalette{"secondary", &CorePalette::secondary},
    NamedPalette{"tertiary", &CorePalette::tertiary},
    NamedPalette{"neutral", &CorePalette::neutral},
    NamedPalette{"neutralVariant", &CorePalette::neutralVariant},
    NamedPalette{"error", &CorePalette::error},
};

// The same pairing for the numbers of a Cam16: the key in golden.json and the member to read.
struct Cam16Field {
    const char* name;
    double Cam16::*value;
};

// Serves both seedCam16(), where the names are keys under "cam16", and cam16Inverse(), which
// compares these fields after a rebuild. A field added here needs a value in golden.json for each
// seed, or seedCam16_data() fails.
constexpr std::array kCam16Fields = {
    Cam16Field{"hue", &Cam16::hue},     Cam16Field{"chroma", &Cam16::chroma},
    Cam16Field{"j", &Cam16::j},         Cam16Field{"q", &Cam16::q},
    Cam16Field{"m", &Cam16::m},         Cam16Field{"s", &Cam16::s},
    Cam16Field{"jstar", &Cam16::jstar}, Cam16Field{"astar", &Cam16::astar},
    Cam16Field{"bstar", &Cam16::bstar},
};

// Gives null for a name that DarkScheme does not have; darkScheme() reports that as a failure. The
// role's name is compared by pointer and length, so it needs no terminating zero.
const DarkScheme::Role* findRole(const QString& name) {
    const auto roles = DarkScheme::roles();
    const auto it = std::find_if(roles.begin(), roles.end(), [&](const DarkScheme::Role& role) {
        return QLatin1String(role.name.data(), qsizetype(role.name.size())) == name;
    });
    return it == roles.end() ? nullptr : &*it;
}

// Every 15th level of each channel, both ends included: 18^3 colours across the whole cube.
QList<quint32> colourGrid() {
    // Alpha stays 0xFF, as the colours are opaque. Red 15, green 0 and blue 255 give 0xFF0F00FF;
    // the list starts at black and ends at white.
    QList<quint32> colours;
    for (int r = 0; r <= 255; r += 15)
        for (int g = 0; g <= 255; g += 15)
            for (int b = 0; b <= 255; b += 15)
                colours << (0xFF000000u | quint32(r) << 16 | quint32(g) << 8 | quint32(b));
    return colours;
}

// "actual, expected" for a failed closeness check.
QByteArray mismatch(double actual, double expected) {
    // Six decimals show differences well below kTolerance: 1 against 2.5 reads "1.000000, expected
    // 2.500000".
    return QString::number(actual, 'f', 6).toLatin1() + ", expected " +
           QString::number(expected, 'f', 6).toLatin1();
}

// The bound itself still passes, and a NaN on either side fails because its comparison is false.
// The distance is a plain absolute one, hues included.
bool near(double actual, double expected, double tolerance) {
    return std::abs(actual - expected) <= tolerance;
}

} // namespace

// Qt Test runs initTestCase() first, then each test once per row of the _data slot that shares its
// name. Most rows come from golden.json through m_seeds; designNotesValues() has its own, and the
// two colour-grid tests check the conversions against themselves.
class TestMaterialColor : public QObject {
    Q_OBJECT

private:
    // Filled once by initTestCase(); the _data slots that use it only read it.
    QJsonArray m_seeds;

    // Row name prefix: the seed's label and value, so a failure says which seed.
    static QString seedTag(const QJsonObject& seed) {
        return seed[QLatin1String("name")].toString() + QLatin1Char(' ') +
               seed[QLatin1String("seed")].toString();
    }

private slots:
    // A failed check here makes Qt Test skip the other tests, so they can rely on m_seeds being
    // loaded. COLOR_GOLDEN_JSON has to be defined as a string literal holding the file's path.
    void initTestCase() {
        QFile file(QStringLiteral(COLOR_GOLDEN_JSON));
        QVERIFY2(file.open(QIODevice::ReadOnly),
                 qPrintable(file.fileName() + QLatin1String(": ") + file.errorString()));
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        m_seeds = doc.object()[QLatin1String("seeds")].toArray();
        // A missing or misspelt "seeds" key gives an empty array, not an error, so it has to be
        // caught here before the data slots build their rows.
        QVERIFY(!m_seeds.isEmpty());
    }

    void seedHct_data() {
        // The values of a row go in the order of these columns, and each column's type must be
        // exactly the one seedHct() fetches; that is why the seed is streamed as quint32.
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::addColumn<double>("tone");
        for (const QJsonValue& value : m_seeds) {
            const QJsonObject seed = value.toObject();
            QTest::newRow(qPrintable(seedTag(seed)))
                << argbFromJson(seed[QLatin1String("seed")])
                << seed[QLatin1String("hue")].toDouble() << seed[QLatin1String("chroma")].toDouble()
                << seed[QLatin1String("tone")].toDouble();
        }
    }

    void seedHct() {
        QFETCH(quint32, seed);
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(double, tone);
        const Hct hct = Hct::fromArgb(seed);
        QVERIFY2(near(hct.hue, hue, kTolerance), mismatch(hct.hue, hue));
        QVERIFY2(near(hct.chroma, chroma, kTolerance), mismatch(hct.chroma, chroma));
        QVERIFY2(near(hct.tone, tone, kTolerance), mismatch(hct.tone, tone));
        // A palette made from the seed keeps the seed's hue and chroma.
        const TonalPalette palette = TonalPalette::fromArgb(seed);
        // TonalPalette::fromArgb() is held to the same golden numbers as Hct::fromArgb(), so the
        // two cannot drift apart unnoticed.
        QVERIFY2(near(palette.hue(), hue, kTolerance), mismatch(palette.hue(), hue));
        QVERIFY2(near(palette.chroma(), chroma, kTolerance), mismatch(palette.chroma(), chroma));
    }

    // Makes one row per seed and field, so a failure names both, such as "hue" or "jstar" after
    // the seed's tag. The row holds the field's index, which seedCam16() turns back into a member.
    void seedCam16_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("fieldIndex");
        QTest::addColumn<double>("expected");
        for (const QJsonValue& value : m_seeds) {
            const QJsonObject seed = value.toObject();
            const QJsonObject cam = seed[QLatin1String("cam16")].toObject();
            for (int i = 0; i < int(kCam16Fields.size()); ++i) {
                const QJsonValue expected = cam[QLatin1String(kCam16Fields[i].name)];
                // Without this check a missing key would read as 0 and could pass where the true
                // value is near 0.
                QVERIFY2(expected.isDouble(), kCam16Fields[i].name);
                QTest::addRow("%s/%s", qPrintable(seedTag(seed)), kCam16Fields[i].name)
                    << argbFromJson(seed[QLatin1String("seed")]) << i << expected.toDouble();
            }
        }
    }

    void seedCam16() {
        QFETCH(quint32, seed);
        QFETCH(int, fieldIndex);
        QFETCH(double, expected);
        // The index and .value bind before .*, so the member pointer is taken from the table first
        // and then applied to the fresh Cam16.
        const double actual = Cam16::fromArgb(seed).*kCam16Fields[size_t(fieldIndex)].value;
        QVERIFY2(near(actual, expected, kTolerance), mismatch(actual, expected));
    }

    void paletteHueAndChroma_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("paletteIndex");
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        for (const QJsonValue& value : m_seeds) {
            const QJsonObject seed = value.toObject();
            const QJsonObject palettes = seed[QLatin1String("palettes")].toObject();
            for (int i = 0; i < int(kPalettes.size()); ++i) {
                const QJsonObject palette = palettes[QLatin1String(kPalettes[i].name)].toObject();
                // Hue and chroma are not negative, so the -1 given for a missing palette or number
                // makes the row fail. A default of 0 could match a grey.
                QTest::addRow("%s/%s", qPrintable(seedTag(seed)), kPalettes[i].name)
                    << argbFromJson(seed[QLatin1String("seed")]) << i
                    << palette[QLatin1String("hue")].toDouble(-1)
                    << palette[QLatin1String("chroma")].toDouble(-1);
            }
        }
    }

    void paletteHueAndChroma() {
        QFETCH(quint32, seed);
        QFETCH(int, paletteIndex);
        QFETCH(double, hue);
        QFETCH(double, chroma);
        // Builds the whole set of palettes from the seed and picks the one the row names, so each
        // palette passes or fails on its own.
        const TonalPalette palette = CorePalette::of(seed).*kPalettes[size_t(paletteIndex)].palette;
        QVERIFY2(near(palette.hue(), hue, kTolerance), mismatch(palette.hue(), hue));
        QVERIFY2(near(palette.chroma(), chroma, kTolerance), mismatch(palette.chroma(), chroma));
    }

    void paletteTones_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("paletteIndex");
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("expected");
        for (const QJsonValue& value : m_seeds) {
            const QJsonObject seed = value.toObject();
            const QJsonObject palettes = seed[QLatin1String("palettes")].toObject();
            for (int i = 0; i < int(kPalettes.size()); ++i) {
                const QJsonObject tones = palettes[QLatin1String(kPalettes[i].name)]
                                              .toObject()[QLatin1String("tones")]
                                              .toObject();
                // A palette missing from golden.json would otherwise add no rows, and its tones
                // would go unchecked without a word.
                QVERIFY2(!tones.isEmpty(), kPalettes[i].name);
                for (auto it = tones.begin(); it != tones.end(); ++it) {
                    // The keys under "tones" are the tone numbers as text: key "80" of the primary
                    // palette gives a row ending in "primary/T80" and the tone 80. The expected
                    // colour goes through argbFromJson() and hex(), so the spelling of its digits
                    // in the file does not matter.
                    QTest::addRow("%s/%s/T%s", qPrintable(seedTag(seed)), kPalettes[i].name,
                                  qPrintable(it.key()))
                        << argbFromJson(seed[QLatin1String("seed")]) << i << it.key().toInt()
                        << hex(argbFromJson(it.value()));
                }
            }
        }
    }

    void paletteTones() {
        QFETCH(quint32, seed);
        QFETCH(int, paletteIndex);
        QFETCH(int, tone);
        QFETCH(QString, expected);
        const TonalPalette palette = CorePalette::of(seed).*kPalettes[size_t(paletteIndex)].palette;
        // Colours are compared exactly, without kTolerance: one step in one 8-bit channel is a
        // failure.
        QCOMPARE(hex(palette.tone(tone)), expected);
    }

    // Rows for the union of the roles in golden.json and in DarkScheme, so a role missing on
    // either side fails by name.
    void darkScheme_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("expected");
        for (const QJsonValue& value : m_seeds) {
            const QJsonObject seed = value.toObject();
            const QJsonObject dark = seed[QLatin1String("dark")].toObject();
            // Starts with the file's roles; the loop below adds those that only DarkScheme has, so
            // a role on both sides gets one row per seed.
            QStringList names = dark.keys();
            for (const DarkScheme::Role& role : DarkScheme::roles()) {
                const QString name =
                    QString::fromLatin1(role.name.data(), qsizetype(role.name.size()));
                if (!names.contains(name))
                    names << name;
            }
            for (const QString& name : names) {
                // An empty expected text marks a role the file lacks. It cannot be mistaken for a
                // colour, since hex() always gives at least the prefix and eight digits.
                QTest::addRow("%s/%s", qPrintable(seedTag(seed)), qPrintable(name))
                    << argbFromJson(seed[QLatin1String("seed")]) << name
                    << (dark.contains(name) ? hex(argbFromJson(dark[name])) : QString());
            }
        }
    }

    void darkScheme() {
        QFETCH(quint32, seed);
        QFETCH(QString, role);
        QFETCH(QString, expected);
        const DarkScheme::Role* found = findRole(role);
        // Has to come before the last line, which reads the member through this pointer.
        QVERIFY2(found, "role not in DarkScheme");
        QVERIFY2(!expected.isEmpty(), "role not in golden.json");
        const DarkScheme scheme = DarkScheme::fromSeed(seed);
        // The role carries a pointer to its member of DarkScheme, so the scheme is read by role
        // name without a list of roles in this test.
        QCOMPARE(hex(scheme.*found->value), expected);
    }

    // The values the design notes quote, checked directly so they hold even if golden.json is
    // regenerated from a different reference.
    void designNotesValues_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::addColumn<QString>("primary80");
        QTest::addColumn<QString>("neutral90");
        QTest::addColumn<QString>("error80");
        // Both rows expect the same error80, although their primary and neutral colours differ.
        QTest::newRow("0xFF453C31")
            << quint32(0xFF453C31) << 74.676 << 7.545 << QStringLiteral("0xFFF4BD6F")
            << QStringLiteral("0xFFEDE0D4") << QStringLiteral("0xFFFFB4AB");
        QTest::newRow("0xFF6750A4")
            << quint32(0xFF6750A4) << 298.981 << 47.857 << QStringLiteral("0xFFCFBDFE")
            << QStringLiteral("0xFFE6E0E9") << QStringLiteral("0xFFFFB4AB");
    }

    void designNotesValues() {
        QFETCH(quint32, seed);
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(QString, primary80);
        QFETCH(QString, neutral90);
        QFETCH(QString, error80);
        // The notes round to three decimals.
        const Hct hct = Hct::fromArgb(seed);
        // Half a unit of the last quoted digit: 74.676 stands for values from 74.6755 to 74.6765.
        // This is tighter than kTolerance, which would let the last digit be off by one.
        QVERIFY2(near(hct.hue, hue, 0.0005), mismatch(hct.hue, hue));
        QVERIFY2(near(hct.chroma, chroma, 0.0005), mismatch(hct.chroma, chroma));
        const CorePalette palettes = CorePalette::of(seed);
        QCOMPARE(hex(palettes.primary.tone(80)), primary80);
        QCOMPARE(hex(palettes.neutral.tone(90)), neutral90);
        QCOMPARE(hex(palettes.error.tone(80)), error80);
        // And the scheme draws with them.
        const DarkScheme scheme = DarkScheme::fromSeed(seed);
        // The dark scheme's primary and error are tone 80 of their palettes, so the strings
        // checked above apply again. This catches a scheme that picks another tone although the
        // palettes are right.
        QCOMPARE(hex(scheme.primary), primary80);
        QCOMPARE(hex(scheme.error), error80);
    }

    // The CAM16 inverse undoes the forward transform, and J, C and h alone rebuild the other
    // appearance values. (Black is left out of the rebuild: at J = 0 saturation is 0/0.)
    void cam16Inverse() {
        for (const quint32 argb : colourGrid()) {
            const Cam16 cam = Cam16::fromArgb(argb);
            // The result is rounded to 8-bit channels, so the inverse has to land on the very same
            // colour.
            QCOMPARE(hex(cam.toArgb()), hex(argb));
            // Black has been through the plain inverse above by now; only its rebuild is left out.
            if (cam.j == 0.0)
                continue;
            // The rebuilt value gets three numbers only, so q, m, s and the starred fields have to
            // be derived again before they are compared.
            const Cam16 rebuilt = Cam16::fromJch(cam.j, cam.chroma, cam.hue);
            QCOMPARE(hex(rebuilt.toArgb()), hex(argb));
            for (const Cam16Field& field : kCam16Fields) {
                // Both sides come from this library, so the bound can be far tighter than
                // kTolerance. The message names the colour and the field, because a loop inside
                // one test has no row name to do it.
                QVERIFY2(
                    near(rebuilt.*field.value, cam.*field.value, 1e-9),
                    qPrintable(hex(argb) + QLatin1Char(' ') + QLatin1String(field.name) +
                               QLatin1String(": ") +
                               QLatin1String(mismatch(rebuilt.*field.value, cam.*field.value))));
            }
        }
    }

    // The solver finds an sRGB colour again from its own hue, chroma and tone, wherever it sits
    // in the cube (black and white included: they take the L*-only path).
    void hctRoundTrip() {
        // The first colour that does not come back ends the test, and the comparison shows it as
        // the expected value.
        for (const quint32 argb : colourGrid()) {
            const Hct hct = Hct::fromArgb(argb);
            // Each hue, chroma and tone was measured on a real sRGB colour, so an exact answer
            // exists and no loss of chroma is excused.
            QCOMPARE(hex(Hct::toArgb(hct.hue, hct.chroma, hct.tone)), hex(argb));
        }
    }
};

// Nothing here needs an application object or an event loop. The class is declared in a .cpp file,
// so its moc output has to be included below it.
QTEST_APPLESS_MAIN(TestMaterialColor)
#include "tst_material_color.moc"
