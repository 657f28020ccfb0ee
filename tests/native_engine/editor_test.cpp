// What the editor's exchange answers when the server's answer never began.

#include "native_engine/editor_transcription.hpp"

#include <gtest/gtest.h>

namespace varnet {
namespace {

// Only the form that could not be built answers 500, as it fails on this side; the other three
// answer 503. The texts are compared whole, since they are what the caller gets to see.
TEST(EditorExchange, FailuresBeforeTheAnswerBegan) {
  const struct {
    HttpFailure kind;
    int status;
    std::string text;
  } cases[] = {
      {HttpFailure::Setup, 503, "Não foi possível preparar o motor nativo: o cliente HTTP não pôde ser criado"},
      {HttpFailure::Form, 500, "Não foi possível preparar o áudio: o formulário multipart não pôde ser montado"},
      {HttpFailure::Transport, 503, "whisper.cpp não respondeu: falha de conexão com o servidor local"},
      {HttpFailure::TimedOut, 503, "whisper.cpp não respondeu: tempo limite de 180 segundos excedido"},
  };
  // Default settings, under which the timeout text has to say 180 seconds.
  const Settings settings;
  for (const auto& c : cases) {
    const Failure failure = unanswered_exchange(c.kind, settings);
    EXPECT_EQ(failure.status, c.status) << c.text;
    EXPECT_EQ(failure.text, c.text);
  }
}

}  // namespace
}  // namespace varnet
