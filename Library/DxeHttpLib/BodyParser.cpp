// The message-body parser: identity bodies of a known length and chunked
// bodies, fed in pieces of any size, body bytes handed to a callback.
#include "HttpLibInternal.h"

#include <Library/MemoryAllocationLib.h>

namespace {

// Above this size one more hexadecimal digit could overflow UINTN.
constexpr UINTN mLargestGrowableChunkSize = 0x0FFFFFFFFFFFFFFEULL;

EFI_STATUS Notify (BodyParserState *Parser, HTTP_BODY_PARSE_EVENT Event, CHAR8 *Data, UINTN Length) {
  return Parser->Callback == nullptr ? EFI_SUCCESS : Parser->Callback (Event, Data, Length, Parser->Context);
}

EFI_STATUS Complete (BodyParserState *Parser) {
  Parser->State = BodyComplete;
  return Notify (Parser, BodyParseEventOnComplete, nullptr, 0);
}

UINTN Smaller (UINTN First, UINTN Second) {
  return First < Second ? First : Second;
}

// Steps that take a run of body bytes at once; *Taken is how many. An
// identity body without Content-Length runs to the connection's close: it
// takes every byte and completes only in BodyParserConnectionClosed.
EFI_STATUS TakeIdentityBytes (BodyParserState *Parser, CHAR8 *Data, UINTN Available, UINTN *Taken) {
  if (!Parser->ContentLengthIsValid) {
    EFI_STATUS Status = Notify (Parser, BodyParseEventOnData, Data, Available);
    *Taken = Available;
    Parser->ParsedBodyLength += EFI_ERROR (Status) ? 0 : Available;
    return Status;
  }
  UINTN      Take = Smaller (Parser->ContentLength - Parser->ParsedBodyLength, Available);
  EFI_STATUS Status = Take == 0 ? EFI_SUCCESS : Notify (Parser, BodyParseEventOnData, Data, Take);
  *Taken = Take;
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Parser->ParsedBodyLength += Take;
  return Parser->ParsedBodyLength == Parser->ContentLength ? Complete (Parser) : EFI_SUCCESS;
}

EFI_STATUS TakeChunkBytes (BodyParserState *Parser, CHAR8 *Data, UINTN Available, UINTN *Taken) {
  UINTN      Take = Smaller (Parser->CurrentChunkSize - Parser->CurrentChunkParsedSize, Available);
  EFI_STATUS Status = Notify (Parser, BodyParseEventOnData, Data, Take);
  *Taken = Take;
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Parser->ContentLength += Take;
  Parser->CurrentChunkParsedSize += Take;
  if (Parser->CurrentChunkParsedSize == Parser->CurrentChunkSize) {
    Parser->State = BodyChunkDataEnd;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ReadChunkSizeChar (BodyParserState *Parser, CHAR8 Char) {
  if (HttpIsHexDigit (Char)) {
    if (Parser->CurrentChunkSize > mLargestGrowableChunkSize) {
      Parser->State = BodyError;
      return EFI_INVALID_PARAMETER;
    }
    Parser->CurrentChunkSize = Parser->CurrentChunkSize * 16 + HttpHexDigitValue (Char);
  } else {
    Parser->State = Char == ';' ? BodyChunkExtension : Char == '\r' ? BodyChunkSizeCr : BodyError;
  }
  return EFI_SUCCESS;
}

void ReadSizeLineLf (BodyParserState *Parser, CHAR8 Char) {
  if (Char != '\n') {
    Parser->State = BodyError;
  } else if (Parser->CurrentChunkSize == 0) {
    Parser->ContentLengthIsValid = TRUE;
    Parser->State = BodyLastChunk;
  } else {
    Parser->CurrentChunkParsedSize = 0;
    Parser->State = BodyChunkData;
  }
}

// One step of the machine at Data[0]; *Consumed is how many bytes it used
// (0 for the steps that only choose the state that reads the byte).
EFI_STATUS StepBody (BodyParserState *Parser, CHAR8 *Data, UINTN Available, UINTN *Consumed) {
  CHAR8 Char = Data[0];
  *Consumed = 1;
  switch (Parser->State) {
    case BodyStart:
      Parser->ParsedBodyLength = 0;
      Parser->State = Parser->IsChunked ? BodyChunkStart : BodyIdentity;
      *Consumed = 0;
      return EFI_SUCCESS;
    case BodyIdentity:
      return TakeIdentityBytes (Parser, Data, Available, Consumed);
    case BodyChunkStart:
      // A size line needs at least one digit; an empty one is a framing
      // error, not the last chunk.
      Parser->CurrentChunkSize = 0;
      Parser->State = HttpIsHexDigit (Char) ? BodyChunkSize : BodyError;
      *Consumed = 0;
      return EFI_SUCCESS;
    case BodyChunkSize:
      return ReadChunkSizeChar (Parser, Char);
    case BodyChunkSizeCr:
      ReadSizeLineLf (Parser, Char);
      return EFI_SUCCESS;
    case BodyChunkExtension:
    case BodyTrailer:
      if (Char == '\r') {
        Parser->State = BodyChunkSizeCr;
      }
      return EFI_SUCCESS;
    case BodyChunkData:
      return TakeChunkBytes (Parser, Data, Available, Consumed);
    case BodyChunkDataEnd:
      Parser->State = Char == '\r' ? BodyChunkDataCr : BodyError;
      return EFI_SUCCESS;
    case BodyChunkDataCr:
      Parser->State = Char == '\n' ? BodyChunkStart : BodyError;
      return EFI_SUCCESS;
    case BodyLastChunk:
      Parser->State = Char == '\r' ? BodyFinalCr : BodyTrailer;
      *Consumed = Char == '\r' ? 1 : 0;
      return EFI_SUCCESS;
    case BodyFinalCr:
      if (Char != '\n') {
        Parser->State = BodyError;
        return EFI_SUCCESS;
      }
      return Complete (Parser);
    default:
      Parser->State = BodyError;
      return EFI_SUCCESS;
  }
}

}  // namespace

// The callback is kept for a message without a body too, so that its first
// feed can report the completion. A chunked body ignores a Content-Length
// header (a message with both is framed by its chunks); for a message without
// a body Content-Length still tells the size of the entity.
extern "C" EFI_STATUS EFIAPI BodyParserNew (EFI_HTTP_METHOD Method, EFI_HTTP_STATUS_CODE StatusCode, UINTN HeaderCount,
                                            EFI_HTTP_HEADER *Headers, HTTP_BODY_PARSER_CALLBACK Callback,
                                            VOID *Context, BodyParserState **Parser) {
  if ((HeaderCount != 0 && Headers == nullptr) || Parser == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN    IgnoreBody = HttpBodyless (Method, StatusCode);
  BOOLEAN    IsChunked = HttpUsesChunks (HeaderCount, Headers);
  UINTN      ContentLength = 0;
  EFI_STATUS LengthStatus = EFI_NOT_FOUND;
  if (IgnoreBody || !IsChunked) {
    LengthStatus = HttpContentLengthValue (HeaderCount, Headers, &ContentLength);
    if (LengthStatus == EFI_INVALID_PARAMETER) {
      return EFI_INVALID_PARAMETER;
    }
  }

  BodyParserState *Created = (BodyParserState *)AllocateZeroPool (sizeof (BodyParserState));
  if (Created == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Created->IgnoreBody = IgnoreBody;
  Created->IsChunked = IsChunked;
  Created->ContentLengthIsValid = (BOOLEAN)(LengthStatus == EFI_SUCCESS);
  Created->ContentLength = Created->ContentLengthIsValid ? ContentLength : 0;
  Created->State = IgnoreBody ? BodyComplete : BodyStart;
  Created->Callback = Callback;
  Created->Context = Context;
  *Parser = Created;
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI BodyParserFeed (BodyParserState *Parser, UINTN Length, CHAR8 *Data) {
  if (Parser == nullptr || Data == NULL || Length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Parser->IgnoreBody) {
    return Complete (Parser);
  }
  for (UINTN Index = 0; Index < Length && Parser->State != BodyComplete && Parser->State != BodyError;) {
    UINTN      Consumed = 0;
    EFI_STATUS Status = StepBody (Parser, Data + Index, Length - Index, &Consumed);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    Index += Consumed;
  }
  return Parser->State == BodyError ? EFI_ABORTED : EFI_SUCCESS;
}

// The connection closed: that ends an identity body without Content-Length
// (its length is what arrived); any other body not yet complete was cut
// short.
extern "C" EFI_STATUS EFIAPI BodyParserConnectionClosed (BodyParserState *Parser) {
  if (Parser == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Parser->State == BodyComplete) {
    return EFI_SUCCESS;
  }
  if (Parser->IgnoreBody) {
    return Complete (Parser);
  }
  BOOLEAN RunsToClose = !Parser->IsChunked && !Parser->ContentLengthIsValid &&
                        (Parser->State == BodyStart || Parser->State == BodyIdentity);
  if (!RunsToClose) {
    Parser->State = BodyError;
    return EFI_ABORTED;
  }
  Parser->ContentLength = Parser->State == BodyStart ? 0 : Parser->ParsedBodyLength;
  Parser->ContentLengthIsValid = TRUE;
  return Complete (Parser);
}

extern "C" BOOLEAN EFIAPI BodyParserDone (CONST BodyParserState *Parser) {
  return (BOOLEAN)(Parser != nullptr && Parser->State == BodyComplete);
}

extern "C" EFI_STATUS EFIAPI BodyParserLength (CONST BodyParserState *Parser, UINTN *Length) {
  if (Parser == nullptr || Length == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Parser->ContentLengthIsValid) {
    return EFI_NOT_READY;
  }
  *Length = Parser->ContentLength;
  return EFI_SUCCESS;
}

extern "C" VOID EFIAPI BodyParserFree (BodyParserState *Parser) {
  if (Parser != nullptr) {
    FreePool (Parser);
  }
}
