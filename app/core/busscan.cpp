/*
 * Parses address texts into scan lists and times, and runs a bus scan with one version request per
 * address. TBusScan sends through sendNext and takes each result in take, which records it in
 * note. Version answers are kept as found controllers, garbled or dataless answers are asked once
 * more, and an unusable port cancels the rest. describeController and scanLine format a found
 * version block.
 */
#include "kvr/app/core/busscan.h"

#include "kvr/app/fields.h"

#include <algorithm>

namespace kvr::app {

namespace {

// The version answer: STX, address, "V", seven characters, ETX, checksum.
constexpr std::uint32_t VersionAnswerBytes = 13;

// Only one to three decimal digits are accepted, so stoi cannot overflow, and a sign, a blank or
// an empty text gives no address.
std::optional<int> addressOf(const std::string& text) {
    if (text.empty() || text.size() > 3 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(text);
}

// A revision byte holds tenths: 23 gives "2.3".
std::string revision(unsigned value) {
    return formatText("%u.%01u", value / 10, value % 10);
}

} // namespace

// Items are split at commas, and each is one address or a range "a-b". An address already listed
// is skipped, so "3,1-4" gives 3, 1, 2, 4. The first bad item ends parsing with an empty list and
// an error key.
AddressList parseAddresses(const std::string& text, bool allowList, bool emptyIsAll) {
    AddressList list;
    // An empty text means every address from 0 to MaxNetAddress, or the error EMPTY when that is
    // not allowed.
    if (text.empty()) {
        if (!emptyIsAll) list.error = "EMPTY";
        for (int a = 0; emptyIsAll && a <= MaxNetAddress; ++a)
            list.addresses.push_back(a);
        return list;
    }
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        if (end != text.size() && !allowList) return {{}, "LIST"};
        const std::string item = text.substr(pos, end - pos);
        const std::size_t dash = item.find('-');
        const auto first = addressOf(item.substr(0, dash));
        const auto last = dash == std::string::npos ? first : addressOf(item.substr(dash + 1));
        if (!first || !last) return {{}, "TEXT"};
        if (*first > MaxNetAddress || *last > MaxNetAddress) return {{}, "RANGE"};
        if (*last < *first) return {{}, "REVERSED"};
        for (int a = *first; a <= *last; ++a)
            if (std::find(list.addresses.begin(), list.addresses.end(), a) == list.addresses.end())
                list.addresses.push_back(a);
        // After the last item, pos passes the text's size and the loop stops; a trailing comma
        // leaves an empty item, which fails as TEXT.
        pos = end + 1;
    }
    return list;
}

std::uint32_t scanTimeoutMs(std::uint16_t baud, std::uint8_t parity, std::uint8_t byteSize,
                            std::uint8_t stopBits) {
    if (baud == 0) return 1000;
    // Start bit, data bits, parity bit and stop bits (one and a half as two).
    const std::uint32_t bits = 1 + byteSize + (parity != 0 ? 1 : 0) + (stopBits == 0 ? 1 : 2);
    // The answer's wire time in milliseconds, rounded up. At 9600 baud with 8 data bits, no parity
    // and stopBits 0, 130000 / 9600 gives 14.
    const std::uint32_t wire = (VersionAnswerBytes * bits * 1000 + baud - 1) / baud;
    return wire + ScanTurnaroundMs;
}

ControllerInfo describeController(const ScanFound& found) {
    const protocol::DataBlock& v = found.version;
    ControllerInfo info;
    info.address = found.address;
    info.product = v.Value[0];
    info.firmware = revision(v.Value[1]);
    info.key = revision(v.Value[4]);
    info.hardware = revision(v.Value[5]);
    // Only a printable ASCII byte becomes the variant.
    if (v.Value[2] >= 0x20 && v.Value[2] < 0x7F) info.variant = static_cast<char>(v.Value[2]);
    return info;
}

std::string scanLine(const ScanFound& found) {
    const ControllerInfo c = describeController(found);
    return formatText("%d|%u|%s|%s|%s|%c", c.address, c.product, c.firmware.c_str(), c.key.c_str(),
                      c.hardware.c_str(), c.variant);
}

TBusScan::TBusScan(ProtocolApi& protocol, std::vector<int> addresses, std::uint32_t timeoutMs,
                   protocol::ResultHandler results)
    : protocol_(protocol), addresses_(std::move(addresses)), timeoutMs_(timeoutMs),
      results_(std::move(results)) {}

// The address asked last, which is the one note is handling. Before any request it is the first
// address, and for an empty list it is -1.
int TBusScan::current() const {
    if (addresses_.empty()) return -1;
    return addresses_[std::min(asked_ == 0 ? 0 : asked_ - 1, addresses_.size() - 1)];
}

std::size_t TBusScan::left() const {
    return cancelled_ ? 0 : addresses_.size() - asked_;
}

std::uint32_t TBusScan::timeLeftMs() const {
    return static_cast<std::uint32_t>(left() + (onLine_ ? 1 : 0)) * timeoutMs_;
}

// One try, the answer's address checked, and the time-out capped at 60000 ms to fit the 16-bit
// field.
protocol::Request scanRequest(int address, std::uint32_t timeoutMs) {
    protocol::Request request;
    request.code = protocol::ReqVersion;
    request.address = static_cast<std::uint8_t>(address);
    request.tries = 1;
    request.checkAddress = true;
    request.timeoutMs = static_cast<std::uint16_t>(std::min<std::uint32_t>(timeoutMs, 60000));
    return request;
}

// True when nothing is due or the request went out. False only when the protocol refuses it;
// asked_ is then unchanged, so the same address is tried on the next call.
bool TBusScan::sendNext() {
    if (onLine_ || cancelled_ || asked_ >= addresses_.size()) return true;
    if (!protocol_.submit(scanRequest(addresses_[asked_], timeoutMs_), results_)) return false;
    ++asked_;
    onLine_ = true;
    pauseMs_ = 0;
    return true;
}

// A result while no request is on the line only starts the next request. After a flooded line,
// pauseMs_ becomes one time-out and nothing is sent here.
bool TBusScan::take(const protocol::Result& result) {
    if (!onLine_) return sendNext();
    onLine_ = false;
    note(result);
    pauseMs_ = result.error == protocol::ErrFlooded && !finished() ? timeoutMs_ : 0;
    return pauseMs_ > 0 || sendNext();
}

// Only a version answer with its data is a controller. A garbled answer, or
// one without data, may be a controller behind noise: it gets a second try.
// A silent address is left at once; a port that cannot be used ends the
// scan. The data answers with a good checksum beyond the request's own came
// late, from addresses asked before.
void TBusScan::note(const protocol::Result& result) {
    const unsigned error = result.error;
    const ScanFound found{current(), result.answer};
    const bool ownData = error == 0 && found.version.Ctrl == protocol::STX;
    const bool isVersion = ownData && found.version.Cmd == 'V' && found.version.Count == 7;
    // Counts data answers beyond the request's own: two data answers with a good own answer count
    // one late.
    dropped_.late += result.dataAnswers - (result.dataAnswers > 0 && ownData ? 1 : 0);
    if (isVersion) {
        found_.push_back(found);
        secondTry_ = false;
        return;
    }
    if (error == protocol::ErrPortUnusable) {
        portFailed_ = true;
        failedLine_ = result.line;
        cancelled_ = true;
        return;
    }
    const bool garbled = error == protocol::ErrBadChecksum || error == protocol::ErrTimeoutChar ||
                         error == protocol::ErrIgnored;
    if (error == 0) ++dropped_.withoutData;
    if (garbled) ++dropped_.garbled;
    // An answer without error that is not a version, and a garbled one, go back to the same
    // address once; a second failure moves on.
    if ((error == 0 || garbled) && retryGarbled()) return;
    secondTry_ = false;
}

// Stepping asked_ back makes sendNext ask the same address again.
bool TBusScan::retryGarbled() {
    if (secondTry_) return false;
    secondTry_ = true;
    --asked_;
    return true;
}

} // namespace kvr::app
