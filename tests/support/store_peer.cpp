#include "support/store_peer.h"

#include "config.h"

#include <QTcpServer>

namespace store_peer {

peer::PeerOptions StorePeer::options() {
    // Plain HTTP on loopback: no certificate to make for every test.
    peer::PeerOptions o = peer_fixture::PeerFixture::fast_options();
    o.https = false;
    return o;
}

StorePeer::StorePeer() {
    peer::store::reset();
    if (!fixture_.ok()) return;
    auto& c = fixture_.server().context();
    peer::store::UserSeed a{"admin", "admin-parola", "admin", "Yönetici", Json::array({"all"}), Json::object()};
    users.admin = peer::store::add_user(c, a);
    peer::store::UserSeed e{"ayse", "ayse-parola", "editor", "Ayşe Yılmaz", Json::array({"manage_pins", "view_layers"}),
                            Json{{"theme", "light"}, {"display_name", "Ayşe Y."}}};
    users.ayse = peer::store::add_user(c, e);
    peer::store::UserSeed v{"veli", "veli-parola", "viewer", "", Json::array(), Json::object()};
    users.veli = peer::store::add_user(c, v);
}

std::string StorePeer::url() const { return const_cast<peer_fixture::PeerFixture&>(fixture_).server().url(false); }

std::string StorePeer::dead_url() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return "http://127.0.0.1:" + std::to_string(port);
}

void set_client_settings() {
    config::set("HTTP_USER_AGENT", "TarviskTest/1.0");
    config::set("DB_HEALTH_TIMEOUT", 2);
    config::set("REPLICA_CLIENT_TIMEOUT", 2);
    config::set("LOGIN_TIMEOUT_SEC", 3);
}

}  // namespace store_peer
