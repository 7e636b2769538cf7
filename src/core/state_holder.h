// State holder: an observable value. Assigning a different object stores it and notifies
// every listener synchronously, in subscription order; assigning the same object does nothing.
#pragma once

#include <QObject>
#include <memory>

namespace orvel {

class StateHolderBase : public QObject {
    Q_OBJECT

signals:
    // Listeners are the connections to this signal: direct, so they run inside the
    // assignment, and Qt calls them in the order they were connected.
    void changed();

protected:
    using QObject::QObject;
};

template <typename T> class StateHolder : public StateHolderBase {
public:
    using Value = std::shared_ptr<T>;

    explicit StateHolder(Value initial, QObject* parent = nullptr)
        : StateHolderBase(parent), m_value(std::move(initial)) {}

    const Value& value() const { return m_value; }

    void setValue(Value value) {
        if (value == m_value)
            return;
        m_value = std::move(value);
        emit changed();
    }

    // Subscribes a listener; it lives as long as the context object.
    template <typename F> QMetaObject::Connection watch(QObject* context, F&& listener) {
        return connect(this, &StateHolderBase::changed, context, std::forward<F>(listener),
                       Qt::DirectConnection);
    }

private:
    Value m_value;
};

} // namespace orvel
