/*
 * Runs two Dtls endpoints against each other in memory, with a clock the tests move by hand. Pair
 * builds a client and a server that each expect the other's certificate fingerprint, and exchange
 * carries queued datagrams between them. The tests start the client first, then check the
 * completed handshake and its exported SRTP keys, rejection on a fingerprint mismatch, resends of
 * a lost flight with doubling delays, and the size and type of the server's datagrams. The last
 * test checks that a certificate's fingerprint is its SHA-256 digest.
 */
#include "dtls.h"

#include <gtest/gtest.h>

#include <chrono>

namespace rtc {
namespace {

using namespace std::chrono_literals;

// Each Pair generates two fresh certificates. Its clock starts at the default Instant and moves
// only when a test adds to now.
struct Pair {
    DtlsCertificate client_certificate = DtlsCertificate::generate().value();
    DtlsCertificate server_certificate = DtlsCertificate::generate().value();
    std::unique_ptr<Dtls> client;
    std::unique_ptr<Dtls> server;
    base::Instant now{};

    explicit Pair(bool client_trusts_server = true, bool server_trusts_client = true) {
        Fingerprint server_print = server_certificate.fingerprint();
        Fingerprint client_print = client_certificate.fingerprint();
        // Flipping the low bit of the first byte makes the expected fingerprint differ from the
        // real certificate's, so that side must reject its peer.
        if (!client_trusts_server) server_print.value[0] ^= 1;
        if (!server_trusts_client) client_print.value[0] ^= 1;
        client = Dtls::create(client_certificate, DtlsRole::Client, server_print).value();
        server = Dtls::create(server_certificate, DtlsRole::Server, client_print).value();
    }

    // Carries every queued datagram across until both sides are quiet.
    std::expected<void, std::string> exchange() {
        // Runs at most 20 rounds. A round that moves nothing ends with success, and so does
        // running out of rounds, so callers check is_connected themselves. The first error from
        // either side's handle_datagram is returned as is and stops the exchange.
        for (int round = 0; round < 20; ++round) {
            bool moved = false;
            while (!client->outgoing().empty()) {
                auto d = std::move(client->outgoing().front());
                client->outgoing().pop_front();
                if (auto r = server->handle_datagram(d, now); !r) return r;
                moved = true;
            }
            while (!server->outgoing().empty()) {
                auto d = std::move(server->outgoing().front());
                server->outgoing().pop_front();
                if (auto r = client->handle_datagram(d, now); !r) return r;
                moved = true;
            }
            if (!moved) return {};
        }
        return {};
    }
};

TEST(Dtls, HandshakeExportsMirroredSrtpKeys) {
    Pair pair;
    ASSERT_TRUE(pair.client->start(pair.now));
    ASSERT_TRUE(pair.exchange());
    ASSERT_TRUE(pair.client->is_connected());
    ASSERT_TRUE(pair.server->is_connected());
    auto client_keys = pair.client->take_keys();
    auto server_keys = pair.server->take_keys();
    ASSERT_TRUE(client_keys && server_keys);
    EXPECT_EQ(client_keys->profile, SrtpProfile::AeadAes128Gcm);
    // For AEAD_AES_128_GCM each direction's keying material is a 16-byte key plus a 12-byte salt,
    // giving 28 bytes.
    EXPECT_EQ(client_keys->local.size(), 28u);
    EXPECT_EQ(client_keys->local, server_keys->remote);
    EXPECT_EQ(client_keys->remote, server_keys->local);
    EXPECT_NE(client_keys->local, client_keys->remote);
    // The keys are handed over only once, so a second take_keys returns nothing.
    EXPECT_FALSE(pair.server->take_keys());
}

TEST(Dtls, CertificateNotMatchingTheFingerprintEndsTheHandshake) {
    // With client_side true the client distrusts the server's certificate while the server trusts
    // the client's. With false the roles swap, so each side's check is exercised and both give the
    // same error text.
    for (bool client_side : {true, false}) {
        Pair pair(/*client_trusts_server=*/!client_side, /*server_trusts_client=*/client_side);
        ASSERT_TRUE(pair.client->start(pair.now));
        auto result = pair.exchange();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "DTLS: the peer's certificate does not match the answer's fingerprint");
        EXPECT_FALSE(pair.client->take_keys());
        EXPECT_FALSE(pair.server->take_keys());
    }
}

TEST(Dtls, LostFlightIsResentOnOurClockWithBackoff) {
    Pair pair;
    ASSERT_TRUE(pair.client->start(pair.now));
    ASSERT_EQ(pair.client->outgoing().size(), 1u);
    pair.client->outgoing().clear();  // the ClientHello is lost
    // The first resend falls due 1s after start. The delays then double to 2s and 4s, as the
    // following steps check.
    ASSERT_EQ(pair.client->next_timeout(), pair.now + 1s);

    // 999ms is still short of the deadline, so nothing may be queued.
    ASSERT_TRUE(pair.client->handle_timeout(pair.now + 999ms));
    EXPECT_TRUE(pair.client->outgoing().empty());

    pair.now += 1s;
    ASSERT_TRUE(pair.client->handle_timeout(pair.now));
    EXPECT_EQ(pair.client->outgoing().size(), 1u);
    EXPECT_EQ(pair.client->next_timeout(), pair.now + 2s);
    pair.client->outgoing().clear();  // lost again

    pair.now += 2s;
    ASSERT_TRUE(pair.client->handle_timeout(pair.now));
    ASSERT_EQ(pair.client->outgoing().size(), 1u);
    EXPECT_EQ(pair.client->next_timeout(), pair.now + 4s);
    ASSERT_TRUE(pair.exchange());
    EXPECT_TRUE(pair.client->is_connected());
    EXPECT_TRUE(pair.server->is_connected());
}

TEST(Dtls, DatagramsKeepTheirBoundariesAndFitTheMtu) {
    Pair pair;
    ASSERT_TRUE(pair.client->start(pair.now));
    auto hello = std::move(pair.client->outgoing().front());
    pair.client->outgoing().pop_front();
    ASSERT_TRUE(pair.server->handle_datagram(hello, pair.now));
    // The server's flight (hello, certificate, key exchange, request, done)
    // leaves in whole datagrams, none over the MTU.
    ASSERT_GE(pair.server->outgoing().size(), 1u);
    for (const auto& d : pair.server->outgoing()) {
        // 1200 bytes is the size limit these datagrams are held to.
        EXPECT_LE(d.size(), 1200u);
        EXPECT_EQ(d[0], 22);  // handshake record
    }
}

TEST(DtlsCertificate, FingerprintIsTheCertificatesSha256) {
    auto certificate = DtlsCertificate::generate().value();
    const Fingerprint& print = certificate.fingerprint();
    EXPECT_EQ(print.algorithm, "sha-256");
    EXPECT_EQ(print.value.size(), 32u);
    EXPECT_EQ(certificate_digest(certificate.x509(), "sha-256"), print.value);
    // Two separately generated certificates must not share a fingerprint.
    EXPECT_NE(DtlsCertificate::generate().value().fingerprint(), print);
}

}  // namespace
}  // namespace rtc
