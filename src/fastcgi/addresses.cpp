// FCGI_WEB_SERVER_ADDRS. Every address is kept as IPv6, IPv4 ones mapped
// (::ffff:a.b.c.d), so that a listed IPv4 address admits the same peer
// whether it connects over IPv4 or to a dual-stack socket. An entry that is
// no address admits nobody.
#include "fastcgi/addresses.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>

namespace varnix::fcgi {

namespace {

struct address {
  guint8 bytes[16];
};

// Per process, while serving: the addresses allowed to connect over TCP.
// Plain pointers, not owners: a global owner would need a destructor at
// exit, registered at every start of every host, CGIs included.
address *allowed_addresses = nullptr;
gsize allowed_address_count = 0;
bool addresses_restricted = false;

// The IPv4-mapped IPv6 address of v4.
void map_v4(const struct in_addr &v4, address &out) {
  memset(out.bytes, 0, sizeof out.bytes);
  out.bytes[10] = 0xff;
  out.bytes[11] = 0xff;
  memcpy(out.bytes + 12, &v4, 4);
}

// The peer's address, or false for a family without one.
bool address_of(const struct sockaddr_storage &peer, address &out) {
  if (peer.ss_family == AF_INET) {
    map_v4(reinterpret_cast<const struct sockaddr_in &>(peer).sin_addr, out);
    return true;
  }
  if (peer.ss_family == AF_INET6) {
    memcpy(out.bytes, &reinterpret_cast<const struct sockaddr_in6 &>(peer).sin6_addr, 16);
    return true;
  }
  return false;
}

}  // namespace

void read_allowed_addresses() {
  const char *list = getenv("FCGI_WEB_SERVER_ADDRS");
  addresses_restricted = list != nullptr;
  allowed_address_count = 0;
  if (list == nullptr) return;
  gchar **items = g_strsplit(list, ",", -1);
  g_free(allowed_addresses);
  allowed_addresses = g_new0(address, g_strv_length(items) + 1);
  for (gchar **item = items; *item != nullptr; ++item) {
    g_strstrip(*item);
    address &a = allowed_addresses[allowed_address_count];
    struct in_addr v4;
    if (inet_pton(AF_INET, *item, &v4) == 1) {
      map_v4(v4, a);
      ++allowed_address_count;
    } else if (inet_pton(AF_INET6, *item, a.bytes) == 1) {
      ++allowed_address_count;
    }
  }
  g_strfreev(items);
}

void forget_allowed_addresses() {
  g_free(allowed_addresses);
  allowed_addresses = nullptr;
}

bool peer_allowed(const struct sockaddr_storage &peer) {
  if (!addresses_restricted) return true;
  address a;
  if (!address_of(peer, a)) return false;
  for (gsize k = 0; k < allowed_address_count; ++k) {
    if (memcmp(allowed_addresses[k].bytes, a.bytes, sizeof a.bytes) == 0) return true;
  }
  return false;
}

}  // namespace varnix::fcgi
