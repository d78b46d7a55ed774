#pragma once
// Window messages of our own. A message is a QEvent of type QEvent::User + its number, sent
// synchronously with QCoreApplication::sendEvent (the SendMessage of this system).
#include <QEvent>

namespace shell {

constexpr int WM_USER = 0x400;
constexpr int WM_ABOUTCLOSED = WM_USER + 100;  // 1124, both parameters 0

inline QEvent::Type messageEventType(int msg) { return QEvent::Type(QEvent::User + msg); }

}  // namespace shell
