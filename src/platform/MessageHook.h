#pragma once
// Message filters on the program's own message retrieval (WH_GETMESSAGE). The filters form a
// chain, newest first; each passes the message on with CallNextHookEx. The chain is fed from an
// application-level event filter, so it sees what every event loop of the program (the main one
// or a modal one) takes in, before the receiver handles it. Qt mouse events are mapped to the
// window messages of the same meaning.
#include <QPoint>
#include <cstdint>

class QObject;

namespace platform {

using HHOOK = uint32_t;  // 0: no hook
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HOOKPROC = LRESULT (*)(int code, WPARAM wParam, LPARAM lParam);

enum : int { WH_GETMESSAGE = 3, HC_ACTION = 0 };

enum : unsigned {
  WM_KEYDOWN = 0x0100,
  WM_KEYUP = 0x0101,
  WM_NCMOUSEMOVE = 0x00A0,
  WM_NCLBUTTONDOWN = 0x00A1,
  WM_NCLBUTTONUP = 0x00A2,
  WM_NCLBUTTONDBLCLK = 0x00A3,
  WM_NCRBUTTONDOWN = 0x00A4,
  WM_NCRBUTTONUP = 0x00A5,
  WM_NCRBUTTONDBLCLK = 0x00A6,
  WM_NCMBUTTONDOWN = 0x00A7,
  WM_NCMBUTTONUP = 0x00A8,
  WM_NCMBUTTONDBLCLK = 0x00A9,
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_LBUTTONDBLCLK = 0x0203,
  WM_RBUTTONDOWN = 0x0204,
  WM_RBUTTONUP = 0x0205,
  WM_RBUTTONDBLCLK = 0x0206,
  WM_MBUTTONDOWN = 0x0207,
  WM_MBUTTONUP = 0x0208,
  WM_MBUTTONDBLCLK = 0x0209,
};

// The message record a WH_GETMESSAGE filter receives (lParam points to it).
struct MSG {
  QObject* hwnd = nullptr;  // the receiver
  unsigned message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  unsigned long time = 0;
  QPoint pt;  // pointer, screen coordinates
};

// Only WH_GETMESSAGE is supported; other kinds (and a null procedure) fail with 0. The instance
// and task identify the program and are accepted as given.
HHOOK SetWindowsHookEx(int idHook, HOOKPROC proc, void* hInstance, unsigned task);
// Calls the next filter of the chain after the one now running (also when that one has just
// removed itself); 0 when there is none.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
bool UnhookWindowsHookEx(HHOOK hook);
unsigned GetCurrentTask();
void* HInstance();

// Puts the feeding event filter in place ahead of time (SetWindowsHookEx does it too): adding
// an application filter while Qt runs the filters of an event lets one of them see it twice.
void InstallMessageFeeder();

// Runs the chain for one message, as the message retrieval does. Used by the event filter, and
// by tests that feed messages directly.
void RunGetMessageHooks(MSG& msg);
int InstalledHookCount();

}  // namespace platform
