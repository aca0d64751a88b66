// set: shows and changes the shell variables.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "shell/NumberArguments.h"
#include "shell/ShellCommand.h"
#include "util/EditDistance.h"
#include "util/HeapBytes.h"
#include "util/MemoryCharge.h"
#include "util/MemoryShortage.h"
#include "util/PrintableText.h"

namespace {

    class Set : public ShellCommand {

    public:

        Set() : ShellCommand("set") {
        }

        std::string getOneLineHelp() const override {
            return "sets a variable of the shell";
        }

        void printHelpPage(std::ostream& output) const override {
            printHelpPageLines(output, "set [<name> [<value>]]", {
                "Sets the specified variable to the given value.",
                "If no value is given, the current value is printed.",
                "If no name is given, all values are printed."
            });
        }

        void execute(Shell& shell, Shell::ArgumentsTokenizer& arguments) const override {
            if (arguments.getTokenType() == TOKEN_EOF) {
                printAllVariables(shell);
                return;
            }
            if (arguments.getTokenType() != TOKEN_BARE_WORD)
                return;
            // The copies of the name and the value are as long as the
            // command makes them, and charged as they are made.
            ChargedText nameText;
            nameText.append(arguments.getTokenView(), "The name of the variable");
            const std::string& name = nameText.getText();
            arguments.nextToken();
            TokenType valueType = arguments.getTokenType();
            if (valueType == TOKEN_EOF) {
                const Shell::Variable* const variable = shell.findVariable(name);
                Shell::OutputProtector protector(shell);
                if (variable == nullptr)
                    shell.getOutput() << "Variable '" << name << "' not found." << std::endl;
                else {
                    shell.getOutput() << name << " = ";
                    variable->writePrintedValue(shell.getOutput());
                    shell.getOutput() << " : " << variable->m_helpText << std::endl;
                }
                return;
            }
            // A number is taken as written up to the next blank: the
            // tokenizer reads the sign of "-5" on its own, and "5x", "0x10"
            // and "7#0" as a number with a word or a comment glued to it,
            // which makes no number.
            ChargedText valueText;
            static constexpr char VALUE_NAME[] = "The value of the variable";
            bool isNumberAsWritten = true;
            if (isAtNumberArgument(arguments)) {
                const bool isSigned = arguments.isSignOfNumber();
                size_t tokenCount = 0;
                valueText.append(takeArgumentText(arguments, &tokenCount), VALUE_NAME);
                isNumberAsWritten = tokenCount == (isSigned ? 2 : 1);
                valueType = TOKEN_NUMBER;
            }
            else if (valueType != TOKEN_BARE_WORD && valueType != TOKEN_QUOTED_STRING && valueType != TOKEN_IRI) {
                // Nothing changes, and the shell reports the value as unread.
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "Value for variable '" << name << "' is invalid." << std::endl;
                return;
            }
            else {
                valueText.append(arguments.getTokenView(), VALUE_NAME);
                arguments.nextToken();
            }
            const std::string& value = valueText.getText();
            // A second value makes the line an error, which changes nothing.
            if (!allArgumentsRead(arguments))
                return;
            const Shell::SystemVariable* const systemVariable = shell.findSystemVariable(name);
            const bool isSystemCount = systemVariable != nullptr && systemVariable->m_unit != nullptr;
            if (!isNumberAsWritten && !isSystemCount) {
                // Neither a number nor a word: nothing changes.
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "Value '" << printableText(value, 100) << "' for variable '" << name << "' is invalid: it is a number with other text written right after it; a text is written in double quotes, as in: set "
                    << name << " \"" << printableText(value, 100) << "\"." << std::endl;
                return;
            }
            // A count or a duration that the system reads is a whole number
            // or nothing: "1.5" taken as 1 would change what the system does
            // without a word. The variable keeps its value.
            uint64_t wholeNumber = 0;
            if (valueType == TOKEN_NUMBER && isSystemCount) {
                const WholeNumberReading reading = readWholeNumber(value, static_cast<uint64_t>(INT64_MAX), wholeNumber);
                if (reading != WholeNumberReading::WHOLE_NUMBER) {
                    const Shell::Variable* const variable = shell.findVariable(name);
                    Shell::OutputProtector protector(shell);
                    shell.getOutput() << name << " takes a whole number of " << systemVariable->m_unit << " from 0 to " << INT64_MAX << ", written in digits; "
                        << printableText(value, 100) << (reading == WholeNumberReading::OUT_OF_RANGE ? " is beyond that range" : " is not one") << ", so " << name << " stays " << (variable == nullptr ? std::string("0") : variable->getPrintedValue()) << "." << std::endl;
                    return;
                }
            }
            const bool isNewName = shell.findVariable(name) == nullptr;
            Shell::Variable& variable = shell.getVariable(name);
            // What the variable held, in its own type; a new name held
            // nothing, which reads as the new type's empty value. Its copy
            // is charged before it is made.
            MemoryCharge oldValueCharge;
            const size_t oldValueLength = isNewName ? 0 : variable.getPrintedLength();
            if (!oldValueCharge.tryChargeTo(getHeldBytesOfCopy(oldValueLength)))
                THROW_MEMORY_SHORTAGE("The value that the variable '", printableText(name, 100), "' held, as set prints it, does not fit: it takes ", oldValueLength, " bytes, and ",
                    oldValueCharge.describeShortage(getHeldBytesOfCopy(oldValueLength)), "; the variable keeps its value.");
            const std::string oldValue = isNewName ? std::string() : variable.getPrintedValue();
            const char* emptyOldValue;
            if (valueType == TOKEN_BARE_WORD && (value == "on" || value == "true" || value == "off" || value == "false")) {
                variable.setBoolean(value == "on" || value == "true");
                emptyOldValue = "false";
            }
            else if (valueType == TOKEN_BARE_WORD || valueType == TOKEN_QUOTED_STRING || valueType == TOKEN_IRI) {
                variable.setString(value);
                emptyOldValue = "\"\"";
            }
            else if (isSystemCount) {
                // A count that the system reads has been checked above.
                variable.setInteger(static_cast<int64_t>(wholeNumber));
                emptyOldValue = "0";
            }
            else if (const std::optional<int64_t> integer = readIntegerAsPrinted(value)) {
                variable.setInteger(*integer);
                emptyOldValue = "0";
            }
            else {
                // An integer holds no other number, and prints no other
                // text: "1.5" would become 1, "007" 7 and "+5" 5, and $(name)
                // would put that into the commands it is meant for. The
                // number is kept as it was written, as text.
                variable.setString(value);
                emptyOldValue = "\"\"";
            }
            // The lines after the first, which are short.
            std::ostringstream message;
            // Any name takes any value; but a value that the system reads
            // otherwise than it was meant, and a name the system does not
            // read that looks like one it does, are said at once.
            if (systemVariable != nullptr && systemVariable->m_type != variable.m_type)
                message << std::endl << describeTypeMismatch(name, *systemVariable, variable);
            else if (systemVariable == nullptr && isNewName && name.size() <= MAXIMUM_SLIP_NAME_LENGTH) {
                const std::string closeName = findCloseSystemVariableName(shell, name);
                if (!closeName.empty())
                    message << std::endl << name << " is not a variable the system reads; did you mean " << closeName << "?";
            }
            // A folder that does not exist yet may be made later, so the
            // value stays; but relative names are not found in it till then.
            if (variable.m_type == Shell::STRING && name.starts_with("dir.")) {
                const char* const problem = describeUnusableFolder(variable.m_stringValue);
                if (problem != nullptr)
                    message << std::endl << "The folder '" << printableFileName(variable.m_stringValue) << "' " << problem << ", so relative file names of " << name << " will not be found in it until it is made.";
            }
            // The first line is written from the values themselves, which
            // may be long, instead of from a copy.
            Shell::OutputProtector protector(shell);
            std::ostream& output = shell.getOutput();
            output << name << " = ";
            variable.writePrintedValue(output);
            output << " (was " << (isNewName ? std::string_view(emptyOldValue) : std::string_view(oldValue)) << ")" << message.str() << std::endl;
        }

    private:

        // A name longer than this is no slip of a name that the system reads.
        static constexpr size_t MAXIMUM_SLIP_NAME_LENGTH = 64;

        // The integer whose decimal form, as an integer variable prints it,
        // is the text ("42", "-5"; not "007", "+5", "-0" or "1.5"), when it
        // fits 64 bits.
        static std::optional<int64_t> readIntegerAsPrinted(const std::string& text) {
            int64_t integer = 0;
            const std::from_chars_result result = std::from_chars(text.data(), text.data() + text.size(), integer);
            if (result.ec != std::errc() || result.ptr != text.data() + text.size() || std::to_string(integer) != text)
                return std::nullopt;
            return integer;
        }

        // "distinct is read as true or false; the string "maybe" counts as
        // false.", and the like for the other types.
        static std::string describeTypeMismatch(const std::string& name, const Shell::SystemVariable& systemVariable, const Shell::Variable& variable) {
            std::string given;
            switch (variable.m_type) {
            case Shell::BOOLEAN:
                given = std::string("the value ") + (variable.m_booleanValue ? "true" : "false");
                break;
            case Shell::STRING:
                given = "the string \"" + printableText(variable.m_stringValue, 100) + "\"";
                break;
            case Shell::INTEGER:
                given = "the number " + std::to_string(variable.m_integerValue);
                break;
            }
            std::string text = name;
            const char* readAs = "";
            switch (systemVariable.m_type) {
            case Shell::BOOLEAN:
                text += " is read as true or false; ";
                readAs = "false";
                break;
            case Shell::STRING:
                text += " is read as a string; ";
                readAs = "the empty string";
                break;
            case Shell::INTEGER:
                text += " is read as an integer; ";
                readAs = "0";
                break;
            }
            if (systemVariable.m_refusal != nullptr)
                text += std::string(systemVariable.m_refusal) + " with " + given + ".";
            else
                text += given + " counts as " + readAs + ".";
            // A word that reads as a boolean, and a number, are strings only
            // in double quotes.
            if (systemVariable.m_type == Shell::STRING)
                text += " Write it in double quotes for the text: set " + name + " \"" + variable.getValueText() + "\".";
            return text;
        }

        // The variable that the system reads whose name is closest to the
        // name, if the name may be a slip of one (util/EditDistance.h);
        // empty when there is none. Commands are read whatever their case,
        // so a name that differs from one only in case (OUTPUT) is the
        // closest there is; other slips are counted whatever their case.
        // Names stay exact all the same: "OUTPUT" is a variable of its own.
        static std::string findCloseSystemVariableName(const Shell& shell, const std::string& name) {
            const std::string lowerCaseName = toLowerCase(name);
            std::string closest;
            size_t closestDistance = 0;
            for (const auto& entry : shell.getSystemVariables()) {
                const std::string lowerCaseCandidate = toLowerCase(entry.first);
                if (lowerCaseName == lowerCaseCandidate)
                    return entry.first;
                const size_t distance = getSlipDistance(lowerCaseName, lowerCaseCandidate);
                if (distance != 0 && (closestDistance == 0 || distance < closestDistance)) {
                    closest = entry.first;
                    closestDistance = distance;
                }
            }
            return closest;
        }

        static void printAllVariables(Shell& shell) {
            size_t nameWidth = 0;
            size_t valueWidth = 0;
            for (const auto& [name, variable] : shell.getVariables()) {
                nameWidth = std::max(nameWidth, name.size());
                valueWidth = std::max(valueWidth, variable.getPrintedLength());
            }
            Shell::OutputProtector protector(shell);
            std::ostream& output = shell.getOutput();
            // Written from the values themselves, which may be long.
            for (const auto& [name, variable] : shell.getVariables()) {
                output << name << std::string(nameWidth - name.size(), ' ') << " = ";
                variable.writePrintedValue(output);
                output << std::string(valueWidth - variable.getPrintedLength(), ' ') << " : " << variable.m_helpText << '\n';
            }
            output << std::flush;
        }

    };

    const Set s_set;

}
