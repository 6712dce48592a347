#pragma once
// The text of a manifest file or of standard input as kubectl hands it to its readers: kubectl
// reads those through a UTF-8 decoder that honours a byte order mark, so a UTF-16 file with a
// byte order mark is read as its text, a UTF-8 byte order mark is dropped, and every byte that
// is not UTF-8 becomes U+FFFD instead of failing the YAML reader. Manifests read from a URL do
// not pass through it.
#include <string>
#include <string_view>

#include "kube/codec/document_stream.h"

namespace kube::codec {

std::string DecodeManifestText(std::string_view bytes);

// The same decoding over a stream read piece by piece: what it hands out, joined, is what
// DecodeManifestText gives for the whole stream, while only a few bytes more than one piece
// are held (a piece is cut where a character may still go on in the next one).
ChunkReader DecodeManifestChunks(ChunkReader raw);

}  // namespace kube::codec
