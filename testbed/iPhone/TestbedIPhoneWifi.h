#pragma once

// The testbed iPhone on the local network, as a paired phone is there: it advertises the remote
// pairing service with its identifier and the auth tag its identity key makes of it, listens on TCP,
// and lets in only a computer that proves it holds one of the pairings the phone accepted. The
// stand-in bridge pairs with it over the cable (--pair-wifi) and reaches it over such a route.
//
// Its state lives in the phone's folder (TestbedIPhoneRecord):
//   wifi-identity.json   {"irk", "identifier", "hostName"}: made on first use; the key never leaves
//                        the phone except in a pairing's answer
//   wifi-pairings        the pairing records the phone accepted, one hexadecimal line each
//   wifi-off             present: the phone's Wi-Fi is off (no advert, no listener)
//   wifi-endpoint        "pid port" while the phone's network side listens
//
// The proof both sides give over TCP, lines of text:
//   computer: "HELLO <id of the pairing> <computer's nonce>"   (id: first 8 bytes of its SHA-256)
//   phone:    "CHALLENGE <phone's nonce> <HMAC-SHA256(record, "phone" | computer's | phone's nonce)>"
//   computer: "PROOF <HMAC-SHA256(record, "computer" | phone's | computer's nonce)>"
//   phone:    "OK", and the connection stays as the link; "DENIED" and a close for anything else.
// Neither side sends anything of the record itself.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

namespace TestbedIPhoneWifi {

using Bytes = std::vector<std::uint8_t>;

struct Identity {
    Bytes irk; // 16 bytes
    std::string identifier;
    std::string hostName;
};

// Reads the phone's identity, making it on first use; none when the folder cannot be written.
std::optional<Identity> identity(const std::filesystem::path& home);
bool wifiOn(const std::filesystem::path& home);
std::vector<Bytes> pairings(const std::filesystem::path& home);
// The port the phone's network side listens on, while its process lives.
std::optional<std::uint16_t> listening(const std::filesystem::path& home);

// The bridge's --pair-wifi over the cable: the phone asks its person (OBRISK_TESTBED_IPHONE_TRUST:
// "accept", the default, or "decline"; OBRISK_TESTBED_IPHONE_TRUST_MS: how long the answer takes)
// and, once accepted, keeps a new pairing record; prints the record and the phone's identity as
// one JSON line. The exit status.
int pair(const std::filesystem::path& home, const std::string& udid);

// The computer's side of the proof on a connected socket; false with `error` set when the phone does
// not prove the pairing or refuses ours.
bool proveTo(int socket, const Bytes& record, std::string& error);

// A TCP connection to a route's host (an IPv6 address may carry "%zone") and port; -1 on failure.
int connectTo(const std::string& host, std::uint16_t port);

// The phone's network side: advertises and listens while the phone's Wi-Fi is on, until SIGTERM or
// SIGINT. It listens on 127.0.0.1 unless OBRISK_TESTBED_IPHONE_WIFI_ADDRESS names another address
// ("::" for every interface, inside a private network namespace), keeps at most 16 computers and
// lets go of one that has not proved its pairing within 3 s. The exit status.
int runNetworkSide(const std::filesystem::path& home);

} // namespace TestbedIPhoneWifi

} // namespace obrisk::testbed
