// set: shows and changes the shell variables.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "shell/ShellCommand.h"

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
            const std::string name = arguments.getToken();
            arguments.nextToken();
            const TokenType valueType = arguments.getTokenType();
            if (valueType == TOKEN_EOF) {
                const Shell::Variable* const variable = shell.findVariable(name);
                Shell::OutputProtector protector(shell);
                if (variable == nullptr)
                    shell.getOutput() << "Variable '" << name << "' not found." << std::endl;
                else
                    shell.getOutput() << name << " = " << variable->getPrintedValue() << " : " << variable->m_helpText << std::endl;
                return;
            }
            if (valueType != TOKEN_BARE_WORD && valueType != TOKEN_QUOTED_STRING && valueType != TOKEN_IRI && valueType != TOKEN_NUMBER) {
                // Nothing changes, and the shell reports the value as unread.
                Shell::OutputProtector protector(shell);
                shell.getOutput() << "Value for variable '" << name << "' is invalid." << std::endl;
                return;
            }
            const std::string value = arguments.getToken();
            arguments.nextToken();
            // A second value makes the line an error, which changes nothing.
            if (!allArgumentsRead(arguments))
                return;
            const bool isNewName = shell.findVariable(name) == nullptr;
            Shell::Variable& variable = shell.getVariable(name);
            std::ostringstream message;
            if (valueType == TOKEN_BARE_WORD && (value == "on" || value == "true" || value == "off" || value == "false")) {
                const bool oldValue = variable.m_booleanValue;
                variable.setBoolean(value == "on" || value == "true");
                message << name << " = " << (variable.m_booleanValue ? "true" : "false") << " (was " << (oldValue ? "true" : "false") << ")";
            }
            else if (valueType == TOKEN_BARE_WORD || valueType == TOKEN_QUOTED_STRING || valueType == TOKEN_IRI) {
                const std::string oldValue = variable.m_stringValue;
                variable.setString(value);
                message << name << " = \"" << value << "\" (was \"" << oldValue << "\")";
            }
            else {
                const int64_t oldValue = variable.m_integerValue;
                // Stream extraction reads the leading integer: "2.7" gives 2.
                int64_t newValue = 0;
                std::istringstream input(value);
                input >> newValue;
                variable.setInteger(newValue);
                message << name << " = " << newValue << " (was " << oldValue << ")";
            }
            // Any name takes any value; but a value that the system reads
            // otherwise than it was meant, and a name the system does not
            // read that looks like one it does, are said at once.
            const Shell::SystemVariable* const systemVariable = shell.findSystemVariable(name);
            if (systemVariable != nullptr && systemVariable->m_type != variable.m_type)
                message << std::endl << describeTypeMismatch(name, *systemVariable, variable);
            else if (systemVariable == nullptr && isNewName) {
                const std::string closeName = findCloseSystemVariableName(shell, name);
                if (!closeName.empty())
                    message << std::endl << name << " is not a variable the system reads; did you mean " << closeName << "?";
            }
            Shell::OutputProtector protector(shell);
            shell.getOutput() << message.str() << std::endl;
        }

    private:

        // "distinct is read as true or false; the string "maybe" counts as
        // false.", and the like for the other types.
        static std::string describeTypeMismatch(const std::string& name, const Shell::SystemVariable& systemVariable, const Shell::Variable& variable) {
            std::string given;
            switch (variable.m_type) {
            case Shell::BOOLEAN:
                given = std::string("the value ") + (variable.m_booleanValue ? "true" : "false");
                break;
            case Shell::STRING:
                given = "the string \"" + variable.m_stringValue + "\"";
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
        // name, one or two edits away (one for names of up to four letters,
        // where two would match nearly anything); empty when there is none.
        static std::string findCloseSystemVariableName(const Shell& shell, const std::string& name) {
            std::string closest;
            size_t closestDistance = 3;
            for (const auto& entry : shell.getSystemVariables()) {
                const std::string& candidate = entry.first;
                // Lengths further apart than that are never close.
                if (name.size() > candidate.size() + 2 || candidate.size() > name.size() + 2)
                    continue;
                const size_t distance = getEditDistance(name, candidate);
                if (distance != 0 && distance <= (candidate.size() <= 4 ? 1u : 2u) && distance < closestDistance) {
                    closest = candidate;
                    closestDistance = distance;
                }
            }
            return closest;
        }

        // Insertions, deletions, substitutions and swaps of two neighbouring
        // letters, each one edit (optimal string alignment).
        static size_t getEditDistance(const std::string& a, const std::string& b) {
            std::vector<std::vector<size_t>> distances(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
            for (size_t i = 0; i <= a.size(); ++i)
                distances[i][0] = i;
            for (size_t j = 0; j <= b.size(); ++j)
                distances[0][j] = j;
            for (size_t i = 1; i <= a.size(); ++i)
                for (size_t j = 1; j <= b.size(); ++j) {
                    const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
                    distances[i][j] = std::min({ distances[i - 1][j] + 1, distances[i][j - 1] + 1, distances[i - 1][j - 1] + cost });
                    if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                        distances[i][j] = std::min(distances[i][j], distances[i - 2][j - 2] + 1);
                }
            return distances[a.size()][b.size()];
        }

        static void printAllVariables(Shell& shell) {
            size_t nameWidth = 0;
            size_t valueWidth = 0;
            for (const auto& [name, variable] : shell.getVariables()) {
                nameWidth = std::max(nameWidth, name.size());
                valueWidth = std::max(valueWidth, variable.getPrintedValue().size());
            }
            Shell::OutputProtector protector(shell);
            std::ostream& output = shell.getOutput();
            for (const auto& [name, variable] : shell.getVariables()) {
                const std::string value = variable.getPrintedValue();
                output << name << std::string(nameWidth - name.size(), ' ') << " = " << value << std::string(valueWidth - value.size(), ' ') << " : " << variable.m_helpText << '\n';
            }
            output << std::flush;
        }

    };

    const Set s_set;

}
