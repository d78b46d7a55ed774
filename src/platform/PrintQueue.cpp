/*
 * Asks CUPS about print queues and sends it a report as one job. Each public query or submission
 * opens a fresh connection, which a smart pointer closes on return. printQueueState decides
 * whether a queue is ready and whether it is raw, and submitPrintJob relies on that raw flag to
 * choose between the original bytes and converted UTF-8 text. The state should therefore come from
 * printQueueState before a job is submitted.
 */
#include "platform/PrintQueue.h"

#include <cups/cups.h>
#include <memory>

namespace platform {

namespace {

constexpr int kConnectMs = 3000;
constexpr double kAnswerSeconds = 5.0;

struct HttpClose {
  void operator()(http_t* h) const { httpClose(h); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

struct IppFree {
  void operator()(ipp_t* i) const { ippDelete(i); }
};
using Ipp = std::unique_ptr<ipp_t, IppFree>;

Http connectToService() {
  cupsSetServer(nullptr);  // read CUPS_SERVER and client.conf again
  Http h(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMs,
                      nullptr));
  // A service that takes the connection and then says nothing must not hold the program.
  if (h) httpSetTimeout(h.get(), kAnswerSeconds, nullptr, nullptr);
  return h;
}

// CUPS keeps only the latest error, so this has to be read before another CUPS call replaces it.
QString lastError() { return QString::fromUtf8(cupsLastErrorString()); }

}  // namespace

QByteArray windows1252ToUtf8(const QByteArray& bytes) {
  // 0x80-0x9F of Windows-1252; '?' where the page has no character.
  static const char16_t high[32] = {
      0x20AC, u'?',   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, u'?',   0x017D, u'?',   u'?',   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, u'?',   0x017E, 0x0178};
  QString s;
  s.resize(bytes.size());
  QChar* out = s.data();
  for (char c : bytes) {
    // char may be signed; without the cast a byte such as 0xE0 would be negative and miss the
    // range test. Bytes outside 0x80-0x9F have the same number in Unicode, so 0xE0 becomes U+00E0,
    // written as the two bytes C3 A0.
    const auto b = static_cast<unsigned char>(c);
    *out++ = QChar(b >= 0x80 && b < 0xA0 ? high[b - 0x80] : char16_t(b));
  }
  return s.toUtf8();
}

QString defaultPrintQueue() {
  Http http = connectToService();
  if (!http) return {};
  const char* d = cupsGetDefault2(http.get());
  return d ? QString::fromUtf8(d) : QString();
}

QueueState printQueueState(const QString& name) {
  // ready starts as false, so each early return below only has to fill in the reason.
  QueueState st;
  st.name = name;
  Http http = connectToService();
  if (!http) {
    st.reason = QStringLiteral("the printing service is not running");
    return st;
  }
  if (st.name.isEmpty()) {
    const char* d = cupsGetDefault2(http.get());
    if (!d) {
      st.reason = QStringLiteral("the printing service has no default queue");
      return st;
    }
    // The resolved name is kept in the result, so a later submitPrintJob goes to this queue even
    // if the default changes in between.
    st.name = QString::fromUtf8(d);
  }
  const QByteArray utf8 = st.name.toUtf8();
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                   "/printers/%s", utf8.constData());
  ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  static const char* const wanted[] = {"printer-state", "printer-is-accepting-jobs",
                                       "printer-make-and-model"};
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
  // cupsDoRequest frees the request itself, on failure too, so req must not be wrapped in Ipp;
  // only the response is owned here.
  Ipp resp(cupsDoRequest(http.get(), req, "/"));
  // Status codes up to this one are successes, including those that report ignored or conflicting
  // attributes.
  if (!resp || ippGetStatusCode(resp.get()) > IPP_STATUS_OK_CONFLICTING) {
    st.reason = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND
                    ? QStringLiteral("the print queue %1 does not exist").arg(st.name)
                    : lastError();
    return st;
  }
  ipp_attribute_t* a = ippFindAttribute(resp.get(), "printer-state", IPP_TAG_ENUM);
  // Only a stopped queue is turned down; an idle or busy one passes, and so does an answer that
  // lacks the attribute.
  if (a && ippGetInteger(a, 0) == IPP_PSTATE_STOPPED) {
    st.reason = QStringLiteral("the print queue %1 is disabled").arg(st.name);
    return st;
  }
  a = ippFindAttribute(resp.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
  if (a && !ippGetBoolean(a, 0)) {
    st.reason = QStringLiteral("the print queue %1 does not accept jobs").arg(st.name);
    return st;
  }
  // A queue without a driver is what the scheduler calls a raw printer.
  a = ippFindAttribute(resp.get(), "printer-make-and-model", IPP_TAG_TEXT);
  const char* model = a ? ippGetString(a, 0, nullptr) : nullptr;
  // A missing or empty model counts as raw, the same as the scheduler's own name for such a queue.
  st.raw = !model || !*model || QByteArray(model).startsWith("Local Raw Printer");
  st.ready = true;
  return st;
}

QString submitPrintJob(const QueueState& queue, const QByteArray& data, const QString& title) {
  Http http = connectToService();
  if (!http) return QStringLiteral("the printing service is not running");
  const QByteArray name = queue.name.toUtf8();
  const QByteArray t = title.toUtf8();
  // Creates an empty job; the document is then started, written and finished under its id. From
  // here on a failure also has to cancel the job.
  const int id = cupsCreateJob(http.get(), name.constData(), t.constData(), 0, nullptr);
  if (id <= 0) return lastError();
  // A driver's text filters read UTF-8 (the service hands them CHARSET=utf-8 and has no other
  // text character sets): the report's Windows-1252 goes to them as UTF-8.
  const QByteArray text = queue.raw ? data : windows1252ToUtf8(data);
  const char* format = queue.raw ? CUPS_FORMAT_RAW : "text/plain;charset=utf-8";
  // The final 1 marks this as the job's last document, so the service need not wait for more.
  bool ok = cupsStartDocument(http.get(), name.constData(), id, t.constData(), format, 1) ==
            HTTP_STATUS_CONTINUE;
  // Sends blocks of at most 65536 bytes and stops at the first failure: 150000 bytes go out as
  // 65536, 65536 and 18928. Empty data writes nothing, but the document is still opened and
  // finished.
  for (qsizetype at = 0; ok && at < text.size(); at += 1 << 16) {
    const size_t n = size_t(std::min<qsizetype>(1 << 16, text.size() - at));
    ok = cupsWriteRequestData(http.get(), text.constData() + at, n) == HTTP_STATUS_CONTINUE;
  }
  // The document is finished on both paths; after a failed write the result is ignored, so ok
  // stays false.
  if (ok) ok = cupsFinishDocument(http.get(), name.constData()) <= IPP_STATUS_OK_CONFLICTING;
  else cupsFinishDocument(http.get(), name.constData());
  if (ok) return {};
  // Read before the cancel below, which would replace the error text with its own result.
  QString why = lastError();
  if (why.isEmpty()) why = QStringLiteral("the print job was refused");
  cupsCancelJob2(http.get(), name.constData(), id, 0);  // no half report left queued
  return why;
}

}  // namespace platform
