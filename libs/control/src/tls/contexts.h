#pragma once
// TLS 1.3 contexts: the client's (any certificate accepted: the room proves
// itself by pairing, bound to this TLS session) and the test room's.
#include <chrono>
#include <string>
#include <string_view>

#include "tls/openssl.h"

namespace control::tls {

// A new context for every connection, so no TLS session is ever resumed.
SslCtxPtr make_client_context();

// The host text when it is a DNS name or an IP address, else "lumaspire".
std::string server_name_for(std::string_view host);
bool is_ip_address(std::string_view text);
bool is_dns_name(std::string_view text);

struct Identity {
    PkeyPtr key;
    X509Ptr certificate;
};

// An EC P-256 key with a self-signed certificate valid from now + not_before
// to now + not_after (negative offsets lie in the past).
Identity make_self_signed(std::chrono::seconds not_before, std::chrono::seconds not_after);
bool write_pem_files(const Identity& identity, const std::string& certificate_path, const std::string& key_path);

SslCtxPtr make_server_context(const Identity& identity);

}  // namespace control::tls
