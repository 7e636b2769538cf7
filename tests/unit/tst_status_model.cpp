// How every reader interprets an update status, and the error kinds' text form.
#include "core/update_status.h"
#include "fakes.h"

#include <QMetaEnum>
#include <QTest>

using namespace orvel;

using OptionalStage = std::optional<QString>;
// QTest keeps data columns as meta-type values, so std::optional<QString> is declared as one here.
// A row can then hold std::nullopt for a missing stage, distinct from any text.
Q_DECLARE_METATYPE(OptionalStage)

class TestStatusModel : public QObject {
    Q_OBJECT

private slots:
    // Each row gives an error code, its type and a stage text, then the reading and failure kind
    // expected from them. Stages are given as text so that unknown spellings can be tried too.
    void reading_data() {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<ErrorType>("type");
        QTest::addColumn<OptionalStage>("stage");
        QTest::addColumn<int>("reading");
        QTest::addColumn<ErrorType>("kind");

        // The typed parameters convert the literals before they are streamed: 0 becomes a qint64
        // and "update-working" an OptionalStage. QTest requires each streamed value to have
        // exactly its column's type.
        const auto row = [](const char* name, qint64 code, ErrorType type, OptionalStage stage,
                            StatusReading::Kind reading, ErrorType kind) {
            // The reading travels as an int to match its column, and reading() casts the actual
            // value the same way.
            QTest::newRow(name) << code << type << stage << int(reading) << kind;
        };
        row("initial", 0, ErrorType::Unknown, "preparing-update", StatusReading::Preparing,
            ErrorType::Unknown);
        row("working", 0, ErrorType::Unknown, "update-working", StatusReading::Working,
            ErrorType::Unknown);
        row("complete", 0, ErrorType::Unknown, "update-complete", StatusReading::Complete,
            ErrorType::Unknown);
        // Code 74 outweighs the finished stage: the run is over, but it reads as Failure and keeps
        // the kind Update.
        row("failed flash ends complete", 74, ErrorType::Update, "update-complete",
            StatusReading::Failure, ErrorType::Update);
        row("download failed", 1, ErrorType::NoInternet, std::nullopt, StatusReading::Failure,
            ErrorType::NoInternet);
        row("error wins over any stage", 1, ErrorType::NoDriver, "update-working",
            StatusReading::Failure, ErrorType::NoDriver);
        // Code 0 alone is not success. Without a stage the status fits none of the three normal
        // readings, so it counts as a failure of kind Unknown.
        row("no stage", 0, ErrorType::Unknown, std::nullopt, StatusReading::Failure,
            ErrorType::Unknown);
        // The capital U makes stageFromText return std::nullopt, so this ends up as the same
        // status as "no stage".
        row("capitalised stage", 0, ErrorType::Unknown, "Update-working", StatusReading::Failure,
            ErrorType::Unknown);
        row("other stage text", 0, ErrorType::Unknown, "done", StatusReading::Failure,
            ErrorType::Unknown);
        // Only the code decides whether there is an error; the type then names it.
        row("code without a kind", 3, ErrorType::Unknown, "update-complete", StatusReading::Failure,
            ErrorType::Unknown);
    }

    // Builds the status from the row's values and checks both interpretations. Progress is fixed
    // at 0.25 because no expected value depends on it.
    void reading() {
        QFETCH(qint64, code);
        QFETCH(ErrorType, type);
        QFETCH(OptionalStage, stage);
        QFETCH(int, reading);
        QFETCH(ErrorType, kind);
        // The stage as the views and the console name it: only the exact texts are stages.
        const UpdateStatus status(UpdateError(code, type), 0.25,
                                  stage ? stageFromText(*stage) : std::nullopt);
        QCOMPARE(int(status.reading()), reading);
        QCOMPARE(status.failureKind(), kind);
    }

    // The starting status carries code 0 with type Unknown, the pair that stands for no error, so
    // it reads as Preparing.
    void initialStatus() {
        const UpdateStatus initial = UpdateStatus::initial();
        QCOMPARE(initial.error().errorCode(), 0);
        QCOMPARE(initial.error().errorType(), ErrorType::Unknown);
        QCOMPARE(initial.progress(), 0.0);
        QCOMPARE(initial.stage(), Stage::Preparing);
    }

    void stageTexts() {
        // Each pair is checked in both directions, so a text changed on one side only fails here.
        for (const auto& [stage, text] : {std::pair{Stage::Preparing, "preparing-update"},
                                          std::pair{Stage::Working, "update-working"},
                                          std::pair{Stage::Complete, "update-complete"}}) {
            QCOMPARE(stageText(stage), QLatin1String(text));
            QCOMPARE(stageFromText(QLatin1String(text)), stage);
        }
        // A null string gives no stage instead of falling back to a default one.
        QCOMPARE(stageFromText(QString()), std::nullopt);
        // Exactly the text: another case names no stage.
        QCOMPARE(stageFromText(QStringLiteral("Update-working")), std::nullopt);
    }

    // The texts the console and --json print for each kind: they stay as they are.
    void errorTypeTexts() {
        for (const auto& [type, text] : {
                 std::pair{ErrorType::Unknown, "ErrorType.unknown"},
                 std::pair{ErrorType::Update, "ErrorType.update"},
                 std::pair{ErrorType::NoDriver, "ErrorType.noDriver"},
                 std::pair{ErrorType::NoInternet, "ErrorType.noInternet"},
                 std::pair{ErrorType::Permission, "ErrorType.permission"},
                 std::pair{ErrorType::CannotSave, "ErrorType.cannotSave"},
                 std::pair{ErrorType::FirmwareRefused, "ErrorType.firmwareRefused"},
                 std::pair{ErrorType::Busy, "ErrorType.busy"},
                 std::pair{ErrorType::Verification, "ErrorType.verification"},
                 std::pair{ErrorType::Unplugged, "ErrorType.unplugged"},
             })
            QCOMPARE(errorTypeText(type), QLatin1String(text));
        // Ties the list above to the enum: it has ten pairs, so an eleventh enumerator fails here
        // until this count is updated, a reminder to add its text as well.
        QCOMPARE(QMetaEnum::fromType<ErrorType>().keyCount(), 10);
    }
};

// No application object is created, as these tests need no event loop.
QTEST_APPLESS_MAIN(TestStatusModel)
#include "tst_status_model.moc"
