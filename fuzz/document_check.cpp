/*
 * Checks a report's text with real parsers. json_lines_problem splits the text at newlines and has
 * nlohmann parse each line; xml_problem has libxml2 read the whole text from memory. Each returns
 * the first refusal as a message, or an empty string when the text is accepted.
 */
#include "document_check.hpp"

#include <libxml/parser.h>

#include <memory>
#include <nlohmann/json.hpp>

namespace zel_fuzz {

std::string json_lines_problem(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t number = 1; start < text.size(); ++number) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            return "the last line does not end";
        }
        try {
            if (!nlohmann::json::parse(text.substr(start, end - start)).is_object()) {
                return "line " + std::to_string(number) + ": not an object";
            }
        } catch (const nlohmann::json::exception& error) {
            return "line " + std::to_string(number) + ": " + error.what();
        }
        start = end + 1;
    }
    return "";
}

std::string xml_problem(std::string_view text) {
    // The declaration must sit at byte 0, so leading whitespace is refused.
    if (!text.starts_with("<?xml ")) {
        return "no XML declaration";
    }
    const std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(),
                                                                              xmlFreeParserCtxt);
    if (parser == nullptr) {
        return "no memory for the XML parser";
    }
    // Nothing is fetched or expanded: the document stands alone.
    const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
        xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()), "report.xml",
                          nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    // Both a null document and a cleared wellFormed flag count as refusal; the parser's last error
    // supplies the words when it has any.
    if (document == nullptr || !parser->wellFormed) {
        const xmlError* error = xmlCtxtGetLastError(parser.get());
        std::string message =
            error != nullptr && error->message != nullptr ? error->message : "not well-formed";
        // libxml2 messages end in newlines, which are trimmed off.
        message.erase(message.find_last_not_of('\n') + 1);
        return message;
    }
    return "";
}

}  // namespace zel_fuzz
