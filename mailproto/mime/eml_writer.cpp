// The EML writer: a fetched or read message back to Internet message text. Part data is written
// exactly as stored (it is the content in its transfer encoding), never re-encoded.
#include <algorithm>

#include "mailproto/mime/eml.hpp"
#include "mailproto/mime/header_folding.hpp"
#include "mailproto/mime/message_date.hpp"
#include "mailproto/mime/part_headers.hpp"
#include "mailproto/mime/text_helpers.hpp"

namespace tarnwick {

namespace {

std::string canonicalHeaderName(std::string_view name) {
    std::string out;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto dash = name.find('-', start);
        const auto piece = name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (!piece.empty()) {
            if (!out.empty()) out += '-';
            for (std::size_t i = 0; i < piece.size(); ++i) {
                char c = piece[i];
                if (i == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                else if (i != 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                out += c;
            }
        }
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    return out;
}

// Long lines are folded at blanks (lossless once unfolded) to respect RFC 5322's line limits.
void writeLine(std::string& out, const std::string& line) {
    out += foldPreservingWhiteSpace(line);
    out += "\r\n";
}

void writeAddressField(std::string& out, std::string_view name, const std::vector<AddressListEntry>& entries) {
    if (entries.empty()) return;
    std::string line(name);
    line += ": ";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) line += ", ";
        line += entries[i].headerText(false);
    }
    writeLine(out, line);
}

void writeMessageHeader(std::string& out, const MessageInfo& header) {
    writeAddressField(out, "From", header.fromAddresses);
    if (header.replyToAddresses != header.fromAddresses) writeAddressField(out, "Reply-To", header.replyToAddresses);
    writeAddressField(out, "To", header.toAddresses);
    writeAddressField(out, "Cc", header.ccAddresses);
    writeAddressField(out, "Bcc", header.bccAddresses);
    if (header.subject) {
        std::string line;
        if (needsMIMEHeaderEncoding(*header.subject)) {
            line = "Subject: " + encodeMIMEHeaderValue(*header.subject);
        } else {
            line = foldPreservingWhiteSpace("Subject: " + *header.subject);
            if (longestLine(line) > 998) line = "Subject: " + encodeMIMEHeaderValue(*header.subject);
        }
        out += line + "\r\n";
    }
    if (header.date) out += "Date: " + formatMessageDate(*header.date) + "\r\n";
    if (header.messageId) {
        out += "Message-ID: <" + sanitizeHeaderValue(header.messageId->localPart) + "@" +
               sanitizeHeaderValue(header.messageId->domain) + ">\r\n";
    }
    out += "MIME-Version: 1.0\r\n";
    if (header.additionalFields) {
        for (const auto& [name, value] : *header.additionalFields) {  // std::map: ascending by stored name
            // A name that is no RFC 5322 field name (visible ASCII but ":") is left out rather than
            // cleaned, since cleaning could turn it into another field's name.
            const bool validName = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
                return c >= 0x21 && c <= 0x7E && c != ':';
            });
            if (validName) writeLine(out, canonicalHeaderName(name) + ": " + sanitizeHeaderValue(value));
        }
    }
}

void writePartData(std::string& out, const MessagePart& part) {
    if (part.data) out += *part.data;
}

void writeMultipart(std::string& out, const std::vector<MessagePart>& parts) {
    const std::string boundary = "Tarnwick-Boundary-" + makeUUIDString();
    out += "Content-Type: multipart/" + multipartSubtype(parts) + "; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "This is a multi-part message in MIME format.";
    for (const auto& group : groupPartsBySection(parts)) {
        out += "\r\n--" + boundary + "\r\n";
        if (group.size() == 1 && group[0].section.numbers.size() == 1) {
            out += mimePartHeader(group[0]);
            out += "\r\n";
            writePartData(out, group[0]);
            continue;
        }
        std::vector<MessagePart> inner;
        inner.reserve(group.size());
        for (const auto& part : group) {
            MessagePart copy = part;
            std::vector<std::int64_t> numbers(part.section.numbers.begin() + (part.section.numbers.empty() ? 0 : 1),
                                              part.section.numbers.end());
            copy.section = Section(numbers.empty() ? std::vector<std::int64_t>{1} : numbers);
            inner.push_back(std::move(copy));
        }
        writeMultipart(out, inner);
    }
    out += "\r\n--" + boundary + "--\r\n";
}

}  // namespace

std::string EMLSerializer::serialize(const Message& message) {
    std::string out;
    writeMessageHeader(out, message.header());
    const auto& parts = message.parts();
    if (parts.empty()) {
        out += "Content-Type: text/plain; charset=UTF-8\r\n\r\n";
    } else if (parts.size() == 1 && parts[0].section.numbers.size() == 1) {
        out += mimePartHeader(parts[0]);
        out += "\r\n";
        writePartData(out, parts[0]);
    } else {
        writeMultipart(out, parts);
    }
    return out;
}

}  // namespace tarnwick
