/*
 * Writes parsed constants as bytecode, a token byte followed by whatever value that token needs,
 * and checks variables before writing the byte that depends on the check. Values without an
 * encoding end in a compile error.
 */
#include "compiler/script_compiler.h"

#include "compiler/class_index.h"
#include "engine/core/class.h"

namespace vc::compiler {

void ScriptCompiler::emitConstant(const Token& token) {
    switch (token.kind) {
    case TypeKind::Byte:
        emitByte(0x24);
        emitByte(token.byteValue);
        return;
    case TypeKind::Int:
        // Zero and one take a single byte, 2 to 255 take two, everything else five. The unsigned
        // cast in the range test turns -1 into 4294967295, so negative numbers get the full form.
        if (token.intValue == 0) {
            emitByte(0x25);
        } else if (token.intValue == 1) {
            emitByte(0x26);
        } else if (uint32_t(token.intValue) <= 255) {
            emitByte(0x2C);
            emitByte(uint8_t(token.intValue));
        } else {
            emitByte(0x1D);
            emitInt(token.intValue);
        }
        return;
    case TypeKind::Bool:
        emitByte(token.boolValue ? 0x27 : 0x28);
        return;
    case TypeKind::Float:
        emitByte(0x1E);
        emitFloat(token.floatValue);
        return;
    case TypeKind::Object: {
        // A null reference has a token of its own and needs no class check.
        if (!token.objectValue) {
            emitByte(0x2A);
            return;
        }
        // Actors exist only in levels; a reference to one cannot be stored in code.
        const UClass* actorClass = classIndex ? classIndex->findObject("Actor") : nullptr;
        const UClass* constantClass = token.classType();
        if (actorClass && constantClass && constantClass->isChildOf(actorClass))
            detail::throwCompileError("Illegal actor constant");
        emitByte(0x20);
        emitObjectRef(token.objectValue);
        return;
    }
    case TypeKind::Name:
        emitByte(0x21);
        emitNameRef(token.nameValue);
        return;
    case TypeKind::Struct:
        if (token.isVector()) {
            emitByte(0x23);
            emitFloat(token.vectorValue.X);
            emitFloat(token.vectorValue.Y);
            emitFloat(token.vectorValue.Z);
            return;
        }
        if (token.isRotator()) {
            emitByte(0x22);
            emitInt(token.rotatorValue.Pitch);
            emitInt(token.rotatorValue.Yaw);
            emitInt(token.rotatorValue.Roll);
            return;
        }
        detail::throwCompileError("Not yet implemented");
    case TypeKind::Str: {
        // One byte of 0x80 or above switches the whole string to two-byte characters. Each source
        // byte then gets a zero high byte, E9 becoming E9 00, and the terminator widens to match.
        bool wide = false;
        for (char c : token.stringValue)
            wide = wide || uint8_t(c) >= 0x80;
        emitByte(wide ? 0x34 : 0x1F);
        for (char c : token.stringValue) {
            emitByte(uint8_t(c));
            if (wide) emitByte(0);
        }
        emitByte(0);
        if (wide) emitByte(0);
        return;
    }
    default:
        detail::throwCompileError("Internal EmitConstant token type error " + std::to_string(token.kind));
    }
}

// Writes the assignment token as well as checking, so it must be called where that byte belongs in
// the code. A refused target leaves the code untouched.
void ScriptCompiler::checkAssignable(const PropertyType& target) {
    if (target.flags & 0x2) detail::throwCompileError("Can't assign Const variables");
    if (target.arrayDim != 1)
        detail::throwCompileError("Can only assign individual booleans, not boolean arrays");
    emitByte(target.kind == TypeKind::Bool ? 0x14 : 0x0F);
}

void ScriptCompiler::checkVariableSize(uint32_t size, const char* context) {
    // The size is stored in one byte: 255 still fits, while 256 would be cut to 0.
    if (size >= 256)
        detail::throwCompileError(std::string(context) + ": Variable is too large (" + std::to_string(size) +
                                  " bytes, 255 max)");
    emitByte(uint8_t(size));
}

} // namespace vc::compiler
