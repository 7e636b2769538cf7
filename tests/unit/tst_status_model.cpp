// How every reader interprets an update status, and the error kinds' text form.
#include "core/update_status.h"
#include "fakes.h"

#include <QTest>

using namespace orvel;

using OptionalStage = std::optional<QString>;
Q_DECLARE_METATYPE(OptionalStage)

class TestStatusModel : public QObject {
    Q_OBJECT

private slots:
    void reading_data() {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<ErrorType>("type");
        QTest::addColumn<OptionalStage>("stage");
        QTest::addColumn<int>("reading");
        QTest::addColumn<ErrorType>("kind");

        const auto row = [](const char* name, qint64 code, ErrorType type, OptionalStage stage,
                            StatusReading::Kind reading, ErrorType kind) {
            QTest::newRow(name) << code << type << stage << int(reading) << kind;
        };
        row("initial", 0, ErrorType::unknown, "preparing-update", StatusReading::Preparing,
            ErrorType::unknown);
        row("working", 0, ErrorType::unknown, "update-working", StatusReading::Working,
            ErrorType::unknown);
        row("complete", 0, ErrorType::unknown, "update-complete", StatusReading::Complete,
            ErrorType::unknown);
        row("failed flash ends complete", 74, ErrorType::update, "update-complete",
            StatusReading::Failure, ErrorType::update);
        row("download failed", 1, ErrorType::noInternet, std::nullopt, StatusReading::Failure,
            ErrorType::noInternet);
        row("error wins over any stage", 1, ErrorType::noDriver, "update-working",
            StatusReading::Failure, ErrorType::noDriver);
        row("no stage", 0, ErrorType::unknown, std::nullopt, StatusReading::Failure,
            ErrorType::unknown);
        row("capitalised stage", 0, ErrorType::unknown, "Update-working", StatusReading::Failure,
            ErrorType::unknown);
        row("other stage text", 0, ErrorType::unknown, "done", StatusReading::Failure,
            ErrorType::unknown);
        // Only the code decides whether there is an error; the type then names it.
        row("code without a kind", 3, ErrorType::unknown, "update-complete", StatusReading::Failure,
            ErrorType::unknown);
    }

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

    void initialStatus() {
        const UpdateStatus initial = UpdateStatus::initial();
        QCOMPARE(initial.error().errorCode(), 0);
        QCOMPARE(initial.error().errorType(), ErrorType::unknown);
        QCOMPARE(initial.progress(), 0.0);
        QCOMPARE(initial.stage(), Stage::Preparing);
    }

    void stageTexts() {
        for (const auto& [stage, text] : {std::pair{Stage::Preparing, "preparing-update"},
                                          std::pair{Stage::Working, "update-working"},
                                          std::pair{Stage::Complete, "update-complete"}}) {
            QCOMPARE(stageText(stage), QLatin1String(text));
            QCOMPARE(stageFromText(QLatin1String(text)), stage);
        }
        QCOMPARE(stageFromText(QString()), std::nullopt);
    }

    void errorTypeTexts() {
        QCOMPARE(errorTypeText(ErrorType::unknown), QStringLiteral("ErrorType.unknown"));
        QCOMPARE(errorTypeText(ErrorType::update), QStringLiteral("ErrorType.update"));
        QCOMPARE(errorTypeText(ErrorType::noDriver), QStringLiteral("ErrorType.noDriver"));
        QCOMPARE(errorTypeText(ErrorType::noInternet), QStringLiteral("ErrorType.noInternet"));
    }
};

QTEST_APPLESS_MAIN(TestStatusModel)
#include "tst_status_model.moc"
