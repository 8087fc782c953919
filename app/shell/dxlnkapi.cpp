/*
 * Passes each request and line-state query to whichever protocol server is exported at that
 * moment, or fails quietly when none exists.
 */
#include "kvr/app/shell/dxlnkapi.h"

#include "dxmng.h"

#include <utility>

namespace kvr::app {

bool DxLnkApi::submit(const protocol::Request& request, protocol::ResultHandler done) {
    const std::shared_ptr<protocol::TProtocol> server = protocol::exportedServer();
    return server && server->submit(request, std::move(done));
}

protocol::LineStatus DxLnkApi::GetLineState() {
    const std::shared_ptr<protocol::TProtocol> server = protocol::exportedServer();
    // Without a server, the line state is a value-initialized status.
    return server ? server->lineStatus() : protocol::LineStatus{};
}

} // namespace kvr::app
