/*
 * Translates stages to and from their console texts through one shared table, and reduces a status
 * to a single reading plus a failure kind.
 */
#include "core/update_status.h"

namespace orvel {

namespace {
constexpr std::pair<Stage, const char*> kStageTexts[] = {
    {Stage::Preparing, "preparing-update"},
    {Stage::Working, "update-working"},
    {Stage::Complete, "update-complete"},
};
} // namespace

QString stageText(Stage stage) {
    for (const auto& [known, text] : kStageTexts)
        if (known == stage)
            return QString::fromLatin1(text);
    return QString();
}

std::optional<Stage> stageFromText(const QString& text) {
    for (const auto& [stage, known] : kStageTexts)
        if (text == QLatin1String(known))
            return stage;
    return std::nullopt;
}

StatusReading::Kind UpdateStatus::reading() const {
    // The code outranks the stage: code 1 with Stage::Complete still reads as Failure.
    if (m_error.errorCode() != 0 || !m_stage)
        return StatusReading::Failure;
    switch (*m_stage) {
    case Stage::Preparing:
        return StatusReading::Preparing;
    case Stage::Working:
        return StatusReading::Working;
    case Stage::Complete:
        return StatusReading::Complete;
    }
    // Reached only if the enum holds a value outside its named stages.
    return StatusReading::Failure;
}

ErrorType UpdateStatus::failureKind() const {
    // With code 0 the stored type is ignored, so a missing stage reports Unknown.
    return m_error.errorCode() != 0 ? m_error.errorType() : ErrorType::Unknown;
}

} // namespace orvel
