#pragma once

// The program's message boxes and its binding to the protocol server.

#include "kvr/app/sinks.h"
#include "protocolapi.h"

class QWidget;

namespace kvr::app {

// Qt message boxes with one OK button; without a display (the offscreen
// platform) the caption and text go to standard error and the box counts as
// answered.
class QtMessages final : public MessageSink {
public:
    void show(const std::string& caption, const std::string& text, bool owned) override;

private:
    StderrMessages headless_;
};

// The protocol server's exports.
class DxLnkApi final : public ProtocolApi {
public:
    bool Force1Req() override;
    bool VersionReq() override;
    bool Enq5Req() override;
    bool SndOneReq(const protocol::DataBlock& request) override;
    protocol::DLLStat* GetDLLStatPtr() override;
    void GetData(protocol::DataBlock& answer) override;
};

// The form of this program that last had the focus (the application's
// active form), as the tick handlers ask for it.
QWidget* ActiveForm();
void SetActiveForm(QWidget* form);

} // namespace kvr::app
