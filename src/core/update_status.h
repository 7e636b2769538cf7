// UpdateStatus: where an update stands, and the one rule by which every reader interprets it.
#pragma once

#include "core/update_error.h"

#include <QVariant>
#include <memory>
#include <optional>

namespace orvel {

// How far a run has come. The views know the stages by name (Stage.Working), through the
// enclosing namespace; the console prints them as texts ("preparing-update", "update-working",
// "update-complete"), and stageText and stageFromText are the one place where those live.
namespace Stages {
Q_NAMESPACE
enum class Stage { Preparing, Working, Complete };
Q_ENUM_NS(Stage)
} // namespace Stages
using Stages::Stage;
QString stageText(Stage stage);
// The stage with exactly this text, or none.
std::optional<Stage> stageFromText(const QString& text);

// What a run reports when a step failed without a code of its own (no firmware, no
// bootloader), and the progress it reports then: the bar has nothing to show.
inline constexpr int64_t kStepFailedCode = 1;
inline constexpr double kNoProgress = -1.0;

// What a reader makes of a status.
namespace StatusReading {
Q_NAMESPACE
enum Kind { Failure, Preparing, Working, Complete };
Q_ENUM_NS(Kind)
} // namespace StatusReading

class UpdateStatus {
    Q_GADGET
    Q_PROPERTY(orvel::UpdateError error READ error CONSTANT)
    Q_PROPERTY(double progress READ progress CONSTANT)
    Q_PROPERTY(QVariant stage READ stageVariant CONSTANT)
    Q_PROPERTY(int reading READ readingValue CONSTANT)

public:
    UpdateStatus() = default;
    UpdateStatus(UpdateError error, double progress, std::optional<Stage> stage)
        : m_error(error), m_progress(progress), m_stage(std::move(stage)) {}

    static UpdateStatus initial() { return {UpdateError{}, 0.0, Stage::Preparing}; }

    const UpdateError& error() const { return m_error; }
    double progress() const { return m_progress; }
    const std::optional<Stage>& stage() const { return m_stage; }

    // Copies of this status with one field replaced.
    UpdateStatus withStage(std::optional<Stage> stage) const {
        return {m_error, m_progress, stage};
    }
    UpdateStatus withProgress(double progress) const { return {m_error, progress, m_stage}; }

    // The reading rule, in its order: an error code first, then the stage; a status without
    // a stage is a failure of kind unknown.
    StatusReading::Kind reading() const;
    // The kind of failure a Failure reading reports.
    ErrorType failureKind() const;

    bool operator==(const UpdateStatus&) const = default;

private:
    // A Stage value, or undefined for a status without a stage.
    QVariant stageVariant() const { return m_stage ? QVariant(int(*m_stage)) : QVariant(); }
    int readingValue() const { return reading(); }

    UpdateError m_error;
    double m_progress = 0.0;
    std::optional<Stage> m_stage;
};

using UpdateStatusPtr = std::shared_ptr<const UpdateStatus>;

} // namespace orvel
