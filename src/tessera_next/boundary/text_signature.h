// The internal doc string of a callable, made at compile time from its
// Signature, so that the parameter names are written once: the text signature
// "{head}({parameters})\n--\n\n" followed by the docstring, which the
// interpreter splits into __text_signature__ and __doc__.
//
// {head} is the class name for a constructor ("__new__": the class is what
// the caller calls) and the callable's name otherwise; a method's parameters
// start with "$self", which the interpreter shows as the receiver.
//
// Usage, with kSignature a constexpr Signature:
//   constexpr auto kDoc = doc_string<doc_string_size(kSignature, "...")>(kSignature, "...");
//   ... kDoc.text ...
#ifndef TESSERA_NEXT_BOUNDARY_TEXT_SIGNATURE_H_
#define TESSERA_NEXT_BOUNDARY_TEXT_SIGNATURE_H_

#include <cstddef>

#include "boundary/binding.h"

namespace tessera::boundary {

namespace text_signature_detail {

constexpr std::size_t length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

constexpr bool is_constructor(const CallSignature& signature) {
  const char* name = signature.name;
  const char* expected = "__new__";
  std::size_t i = 0;
  for (; name[i] != '\0' && expected[i] != '\0'; ++i) {
    if (name[i] != expected[i]) return false;
  }
  return name[i] == expected[i];
}

constexpr const char* head(const CallSignature& signature) {
  return signature.class_name != nullptr && is_constructor(signature) ? signature.class_name
                                                                      : signature.name;
}

constexpr bool takes_self(const CallSignature& signature) {
  return signature.class_name != nullptr && !is_constructor(signature);
}

constexpr const char kSelf[] = "$self";
constexpr const char kSeparator[] = ", ";
constexpr const char kEnd[] = ")\n--\n\n";

}  // namespace text_signature_detail

// A doc string of N bytes, its terminating zero included.
template <std::size_t N>
struct DocString {
  char text[N] = {};
};

// The size that doc_string needs for `signature` and `docstring`.
constexpr std::size_t doc_string_size(const CallSignature& signature, const char* docstring = "") {
  namespace d = text_signature_detail;
  std::size_t size = d::length(d::head(signature)) + 1;  // "("
  std::size_t items = signature.parameter_count;
  if (d::takes_self(signature)) {
    size += d::length(d::kSelf);
    ++items;
  }
  for (std::size_t i = 0; i < signature.parameter_count; ++i) {
    size += d::length(signature.parameters[i]);
  }
  if (items > 1) size += (items - 1) * d::length(d::kSeparator);
  return size + d::length(d::kEnd) + d::length(docstring) + 1;
}

template <std::size_t N>
constexpr DocString<N> doc_string(const CallSignature& signature, const char* docstring = "") {
  namespace d = text_signature_detail;
  DocString<N> doc;
  std::size_t at = 0;
  auto put = [&doc, &at](const char* text) {
    for (std::size_t i = 0; text[i] != '\0'; ++i) doc.text[at++] = text[i];
  };
  put(d::head(signature));
  put("(");
  bool first = true;
  if (d::takes_self(signature)) {
    put(d::kSelf);
    first = false;
  }
  for (std::size_t i = 0; i < signature.parameter_count; ++i) {
    if (!first) put(d::kSeparator);
    put(signature.parameters[i]);
    first = false;
  }
  put(d::kEnd);
  put(docstring);
  doc.text[at] = '\0';
  return doc;
}

}  // namespace tessera::boundary

#endif  // TESSERA_NEXT_BOUNDARY_TEXT_SIGNATURE_H_
