#pragma once

#include <QString>

#include <exception>
#include <string>

// A failure that carries the message the error display shows. Commands do not catch
// it; it travels up to the guard around the handler that started the command.
class Failure : public std::exception {
public:
    explicit Failure(QString message)
        : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};
