// open_connections.h - how many connections opening a source over HTTP
// takes, for servers meant to stop answering once the source is open.
#pragma once

#include <string>

#include "loopback_http_server.h"
#include "scoped_player.h"
#include "velqo_player.h"

namespace velqo_test {

// How many connections opening file over HTTP takes (probing may seek, and
// each seek is a new request), counted on a server that answers them all:
// a server meant to stop answering once the source is open answers that
// many. -1 when the open fails.
inline int ConnectionsAnOpenTakes(const std::string& file)
{
    LoopbackHttpServer server(HttpServerMode::ServeFile(file));
    ScopedPlayer player;
    const int opened = PlayerOpen(player, server.Url().c_str());
    const int connections = server.ConnectionsAccepted();
    return opened == PLAYER_OK ? connections : -1;
}

} // namespace velqo_test
