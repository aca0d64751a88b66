#include "shell/RuleFileLoading.h"

#include "formats/InputOutput.h"
#include "shell/Shell.h"
#include "util/InputImporter.h"
#include "util/PrintableText.h"
#include "util/RDFStoreException.h"

namespace {

    // Remembers whether the parser reached the end of the input: the loader
    // throws after a parse whose later statements had errors, although every
    // good rule has been delivered by then.
    class RuleCollector : public DatalogProgramInputImporter {

    public:

        RuleCollector(std::vector<SmartPointer<const _Rule>>& rules, std::ostream* errorStream) :
            DatalogProgramInputImporter(rules, errorStream),
            m_finished(false)
        {
        }

        void finish() override {
            DatalogProgramInputImporter::finish();
            m_finished = true;
        }

        bool isFinished() const noexcept { return m_finished; }

    private:

        bool m_finished;

    };

}

void loadRuleFile(Shell& shell, InputSource& inputSource, const std::string& fileName, Prefixes& prefixes, const SmartPointer<_LogicFactory>& logicFactory, std::vector<SmartPointer<const _Rule>>& rules) {
    // The importer writes its error lines on the shell's output.
    Shell::OutputProtector protector(shell);
    RuleCollector ruleCollector(rules, &shell.getOutput());
    ruleCollector.setFileName(fileName);
    std::string formatName;
    try {
        load(inputSource, prefixes, logicFactory, ruleCollector, formatName);
    }
    catch (const RDFStoreException&) {
        if (!ruleCollector.isFinished() || ruleCollector.getNumberOfErrors() == 0)
            throw;
    }
    shell.getOutput().flush();
}
