#pragma once

#include "compiler/compile_error.h"
#include "compiler/package_compiler.h"
#include "compiler/property_type.h"
#include "compiler/token.h"
#include "engine/core/name.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vc {
class UClass;
class UField;
class UFunction;
class UEnum;
class UObject;
class UProperty;
class UStruct;
} // namespace vc

namespace vc::compiler {

// Block types of the nest stack.
namespace NestType {
inline constexpr int32_t GlobalScope = 0;
inline constexpr int32_t Class = 1;
inline constexpr int32_t State = 2;
inline constexpr int32_t Function = 3;
inline constexpr int32_t If = 5;
inline constexpr int32_t Loop = 6;
inline constexpr int32_t Switch = 7;
inline constexpr int32_t For = 8;
inline constexpr int32_t ForEach = 10;
} // namespace NestType

// What a nest allows inside it.
namespace Allow {
inline constexpr uint32_t StateCode = 0x1; // stop, computed goto, latent calls
inline constexpr uint32_t Code = 0x2;
inline constexpr uint32_t Function = 0x4;
inline constexpr uint32_t State = 0x8;
inline constexpr uint32_t Else = 0x10;
inline constexpr uint32_t VarDecl = 0x40;
inline constexpr uint32_t Class = 0x80;
inline constexpr uint32_t Case = 0x100;
inline constexpr uint32_t Return = 0x400;
inline constexpr uint32_t Break = 0x800;
inline constexpr uint32_t Label = 0x2000;
inline constexpr uint32_t Ignores = 0x4000;
inline constexpr uint32_t Self = 0x8000;
inline constexpr uint32_t Instance = Self;
inline constexpr uint32_t WhileLoop = 0x10000;
inline constexpr uint32_t Continue = 0x20000;
inline constexpr uint32_t Iterator = 0x40000;
} // namespace Allow

// The name of a nest type for messages ("Unknown" for values never opened).
const char* nestTypeName(int32_t type);

// One pending 16-bit jump placeholder of a nest.
struct FixupRecord {
    // 0 to 9 index the nest's jump targets; 7 stands for the label `label`.
    int32_t type = 0;
    int32_t position = 0;
    Name label;
};

inline constexpr int32_t LabelFixup = 7;

struct NestLabel {
    Name name;
    uint16_t offset = 0;
};

// A snapshot of the reader and the code size, to rewind input or drop or
// rotate code emitted since.
struct CodeMark {
    const char* text = nullptr;
    int32_t length = 0;
    int32_t inputPos = 0;
    int32_t inputLine = 0;
    int32_t codeSize = 0;
};

// One open block of the nest stack.
struct Nest {
    // The class, state or function the block belongs to.
    UStruct* node = nullptr;
    int32_t type = NestType::GlobalScope;
    uint32_t allowed = 0;
    // Jump targets by fix-up type; 0xFFFF until known.
    std::array<int32_t, 10> jumpTargets{};
    // Newest first.
    std::vector<FixupRecord> fixups;
    // Newest first.
    std::vector<NestLabel> labels;
    // Code position of a pending skip offset; -1 when none.
    int32_t skipOffsetPos = -1;
    PropertyType switchType;
    // The start of a for loop's update expression.
    CodeMark savedMark;
};

inline constexpr int32_t MaxNests = 16;
// The deepest nesting of struct and array declarations, and of struct types
// inside struct types (members and parents): the layout, the defaults text
// and value copies all walk a struct's types recursively.
inline constexpr int32_t MaxTypeDepth = 32;

// The working record of the compiler for one package compile: the class
// being compiled, the copy of its script text with the reader's position,
// the pass, the code target and the nest stack.
class ScriptCompiler {
public:
    explicit ScriptCompiler(PackageCompilerState& package);

    // --- Per-class compile and the nest stack ---
    // Runs one pass (0 parse, 1 compile) over the class; false when it failed.
    bool compileClass(UClass* cls, int32_t pass);
    void pushNest(int32_t type, Name name, UStruct* node);
    void popNest(int32_t type, const char* what);
    // Index of the innermost open nest of that type above the global scope, or -1.
    int32_t findNest(int32_t type) const;
    void checkAllowed(const char* what, uint32_t bits);
    void skipBlock(int32_t depth, const char* what);
    // One statement or declaration; false at the end of the text.
    bool compileStatement();
    // compileStatement until the nest count is back to its value at the call.
    bool compileStatements();
    // One statement of code (compile pass); clears needSemicolon for the
    // statements that end with a block.
    void compileKeywordStatement(Token& token, bool& needSemicolon);
    // An expression or an assignment used as a statement.
    void compileExpressionStatement();
    // The replication block of the class being compiled (compile pass).
    void compileReplicationBlock();

    // --- Declarations ---
    // Parses the declaration `first` begins; false (nothing consumed) when it begins none.
    bool parseClassBody(Token& first, bool& needSemicolon);
    void parseClassHeader();
    void parseImport();
    void parseVariableDeclaration(bool local);
    void parseState(Token& first);
    void parseReplicationBlock();
    // Function, event and operator declarations.
    void parseFunctionDeclaration(Token& first, bool& needSemicolon);
    // Links a new function to the one it overrides in the enclosing scopes.
    void findOverriddenFunction(UFunction& function, const char* kind, const std::string& nameText,
                                const CodeMark& declarationStart);
    bool parseVariableType(UStruct* scope, PropertyType& type, uint32_t& objectFlags, uint32_t disallowed,
                           const char* context);
    UProperty* parseVariable(UStruct* scope, PropertyType& type, uint32_t objectFlags, bool noArrays,
                             const char* givenName, const char* context, Name category, bool noCreate);
    void parseConst(UStruct* scope);
    UEnum* parseEnum(UStruct* scope);
    UStruct* parseStruct(UStruct* scope);
    void parseIgnores();
    void parseDirective();
    void recordExecLine(const std::string& line);

    // --- Class references, field lookup and conversion cost ---
    UClass* parseClassReference(const char* context);
    UField* expectedError(UStruct* scope, std::string_view name, const char* kind, const char* context);
    int32_t conversionCost(const PropertyType& formal, const PropertyType& actual);

    // --- Character reader and lexer ---
    unsigned char getChar();
    unsigned char getCharSkippingComments();
    unsigned char getLeadingChar();
    unsigned char getCharRaw(bool raw);
    void ungetChar();
    bool getToken(Token& token, const PropertyType* expected, bool noConsts);

    // --- Token matching and directive line text ---
    void rewindTo(const Token& token);
    bool getIdentifier(Token& token, bool noConsts);
    bool getSymbol(Token& token);
    bool getConstInt(int32_t& value, const char* context);
    bool getConstFloat(float& value);
    bool matchIdentifier(Name name);
    bool matchSymbol(const char* symbol);
    bool peekIdentifier(Name name);
    bool peekSymbol(const char* symbol);
    void requireIdentifier(Name name, const char* context);
    void requireSymbol(const char* symbol, const char* context);
    bool getLineText(Token& token);

    // --- Code buffer and bytecode emission ---
    int32_t codeSize() const;
    void emitByte(uint8_t value);
    void emitWord(uint32_t value);
    void emitInt(int32_t value);
    void emitFloat(float value);
    void emitObjectRef(const UObject* object);
    void emitNameRef(Name name);
    void patchWord(int32_t position, uint16_t value);
    void emitFunctionCall(UFunction* function, bool finalCall, bool globalCall);
    void emitFixup(Nest& nest, int32_t type, Name label);
    void emitSkipOffset(Nest& nest);
    void patchSkipOffset(Nest& nest);
    CodeMark mark() const;
    void restoreMark(const CodeMark& mark, bool restoreCode, bool restoreInput);
    void moveCode(const CodeMark& first, const CodeMark& second);

    // --- Constant emission and assignment checks ---
    void emitConstant(const Token& token);
    void checkAssignable(const PropertyType& target);
    void checkVariableSize(uint32_t size, const char* context);

    // --- Expressions ---
    int32_t compileExpression(const char* context, Token* result, int32_t maxPrecedence,
                              const PropertyType* hint, PropertyType required);
    void compileRequiredExpression(PropertyType& type, const char* context);
    // Resolves an identifier in `scope` and compiles what it names; false
    // (input and code as on entry) when it names nothing usable.
    bool compileFieldReference(UStruct* scope, const PropertyType& required, const Token& identifier,
                               Token& result, bool selfContext, bool selfAvailable);
    // A class cast ClassName(expr) or Class<Meta>(expr); false (input and code
    // as on entry) when the identifier does not start one.
    bool compileClassCast(const Token& identifier, Token& result);
    // Open compileExpression calls; bounded so deep nesting cannot exhaust the stack.
    int32_t expressionDepth = 0;
    // Open struct bodies and array element types being parsed, bounded the same way.
    int32_t declarationDepth = 0;

    // --- The record ---
    PackageCompilerState* package = nullptr;
    ClassIndex* classIndex = nullptr;
    UClass* compiledClass = nullptr;
    // The copy of the class's script text taken at the start of each pass.
    std::string scriptText;
    // The text the reader reads (the copy, or a mark's) and its length.
    const char* text = nullptr;
    int32_t textLength = 0;
    int32_t inputPos = 0;
    int32_t inputLine = 1;
    // Before the last character read.
    int32_t prevPos = 0;
    int32_t prevLine = 1;
    bool hasEffect = false;
    int32_t pass = 0;
    int32_t nestCount = 0;
    Nest* topNest = nullptr;
    // The function, state or class whose bytecode is being written.
    UStruct* codeTarget = nullptr;
    std::array<Nest, MaxNests> nests{};

    // Puts the reader at the start of a text (position 0, line 1).
    void setText(const std::string& source);
    // Moves the reader (both position pairs) to a position and line.
    void setInput(int32_t position, int32_t line);
    // The innermost nest; throws when none is open.
    Nest& top();
    // The scope that receives declarations: the innermost nest's node.
    UStruct* currentScope();

private:
    // Compile pass: the replication block, functions, states and code of a struct.
    void compileBodies(UStruct* scope);
    // The closing code of the innermost nest (compile pass); false when the
    // nest is not to be closed here (it stays open, or was closed already).
    bool emitClosingCode(Nest& nest);
    // The closing code of an if, loop, switch, for or foreach nest.
    bool emitStatementClosingCode(Nest& nest);
    // The body of a statement that opened a nest of `type`: a "{" leaves the
    // nest open, else one statement is compiled and the nest closed.
    void compileStatementBody(int32_t type, const char* what);
    // The innermost State, Function or ForEach nest above the class, or null.
    Nest* labelNest();
    void computeProbeMasks(UStruct* scope);
};

// Whether a field of the struct (its own, then its parents') owns memory (0x400000).
bool structOwnsMemory(UStruct* structure);
// Gives a string, array or memory-owning struct property the owns-memory flag.
void setOwnsMemoryFlag(UProperty& property);
// Refuses a native function number the call token cannot hold (1 to 4095).
void checkNativeNumber(int32_t number);

} // namespace vc::compiler
