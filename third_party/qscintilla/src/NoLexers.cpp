// The one function of Scintilla's lexer catalogue that the widget calls:
// this build has no lexers to link in.
extern "C" int Scintilla_LinkLexers(void) { return 1; }
