/*
 * Repairs a protobuf message in place through reflection, calling itself on submessages so that
 * one call on the outermost message covers the whole tree. Text that is already valid is only
 * read, never set again.
 */
#include "tfsdk/serve/valid_utf8.h"

#include <string>
#include <vector>

#include "tfsdk/utf8.h"

namespace tfsdk::serve {

void ReplaceInvalidUTF8(google::protobuf::Message* message) {
  using google::protobuf::FieldDescriptor;
  const google::protobuf::Reflection* reflection = message->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(*message, &fields);  // the fields that are set
  for (const FieldDescriptor* field : fields) {
    // Reflection shows a map as a repeated message field, so without this skip its entries would
    // reach the message branch below.
    if (field->is_map()) continue;  // see the header
    // The declared type is tested because bytes fields share the C++ type of strings and would be
    // rewritten too.
    if (field->type() == FieldDescriptor::TYPE_STRING) {
      if (field->is_repeated()) {
        for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
          const std::string& text =
              reflection->GetRepeatedStringReference(*message, field, i, nullptr);
          if (!IsValidUTF8(text))
            reflection->SetRepeatedString(message, field, i, ToValidUTF8(text));
        }
      } else {
        const std::string& text = reflection->GetStringReference(*message, field, nullptr);
        if (!IsValidUTF8(text)) reflection->SetString(message, field, ToValidUTF8(text));
      }
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (field->is_repeated()) {
        for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
          ReplaceInvalidUTF8(reflection->MutableRepeatedMessage(message, field, i));
        }
      } else {
        // Only set fields are listed, so this cannot bring an absent submessage into being.
        ReplaceInvalidUTF8(reflection->MutableMessage(message, field));
      }
    }
  }
}

}  // namespace tfsdk::serve
