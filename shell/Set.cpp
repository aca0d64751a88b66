// set: shows and changes the shell variables.

#include <algorithm>
#include <sstream>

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
            Shell::OutputProtector protector(shell);
            shell.getOutput() << message.str() << std::endl;
        }

    private:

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
