#include "core/update_status.h"

namespace orvel {

StatusReading::Kind UpdateStatus::reading() const {
    if (m_error.errorCode() != 0)
        return StatusReading::Failure;
    if (m_stage == stages::preparingUpdate)
        return StatusReading::Preparing;
    if (m_stage == stages::updateWorking)
        return StatusReading::Working;
    if (m_stage == stages::updateComplete)
        return StatusReading::Complete;
    return StatusReading::Failure;
}

ErrorType UpdateStatus::failureKind() const {
    return m_error.errorCode() != 0 ? m_error.errorType() : ErrorType::unknown;
}

} // namespace orvel
