// Hashing, random bytes and protection of stored secrets (OpenSSL).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtsp {

// 32 lowercase hex digits; "" on failure.
std::string Md5Hex(const std::string& data);
// 20 raw bytes; empty on failure.
std::vector<uint8_t> Sha1(const void* data, size_t length);
// Lowercase hex of SHA-256 (RFC 7616 Digest); "" on failure.
std::string Sha256Hex(const std::string& data);
// count bytes from the system's generator. A generator that fails ends the
// program: a zeroed nonce must never go out silently.
std::vector<uint8_t> RandomBytes(size_t count);
std::string RandomHex(size_t byteCount);

// AES-256-GCM with the user's private key file; the result is base64 text.
bool ProtectSecret(const std::string& plain, std::string& protectedText, std::string& error);
bool UnprotectSecret(const std::string& protectedText, std::string& plain, std::string& error);

// The key file used by ProtectSecret; tests point it elsewhere.
std::string SecretKeyPath();
void SetSecretKeyPathForTesting(const std::string& path);

}  // namespace rtsp
