/*
 * Turns source text into a tree of statements by recursive descent. parse_program tokenizes the
 * text, gives the tokens to a Parser, and runs assign_local_slots over the finished tree. In
 * Parser, statement picks a rule from the leading keyword or falls back to general_statement,
 * while expressions go from expression through unary and postfix to primary. The rules share one
 * cursor, one nesting counter and one table of names, and the cursor never moves back, so choices
 * are made by peeking first. The first error ends the parse and travels up as the result.
 */
#include "zem_x/parser.hpp"

#include "slots.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "zem_x/lexer.hpp"

namespace zem_x::parser {
namespace {

using lexer::Keyword;
using lexer::Token;
using lexer::TokenKind;

// Where a rule fails with a result of another value type, zem::fail carries the error across; a
// failed Res of the same type is returned as it is.
template <class T>
using Res = XResult<T>;
using Fail = std::unexpected<XError>;

// Level of a binary operator token and its op, or level 0.
struct OpInfo {
  // Level 0 means the token is no binary operator, and op must then be ignored, since its default
  // is a real operator.
  int level = 0;
  BinaryOp op = BinaryOp::Add;
};

// A higher level binds tighter, from 1 for "or" up to 6 for products. Equality sits below the
// orderings, so `a < b == c < d` groups as `(a < b) == (c < d)`.
OpInfo binary_info(const Token& t) {
  switch (t.kind) {
    case TokenKind::OrOr:
      return {1, BinaryOp::Or};
    case TokenKind::AndAnd:
      return {2, BinaryOp::And};
    case TokenKind::EqEq:
      return {3, BinaryOp::Eq};
    case TokenKind::NotEq:
      return {3, BinaryOp::Ne};
    case TokenKind::Less:
      return {4, BinaryOp::Lt};
    case TokenKind::Greater:
      return {4, BinaryOp::Gt};
    case TokenKind::LessEq:
      return {4, BinaryOp::Le};
    case TokenKind::GreaterEq:
      return {4, BinaryOp::Ge};
    case TokenKind::Plus:
      return {5, BinaryOp::Add};
    case TokenKind::Minus:
      return {5, BinaryOp::Sub};
    case TokenKind::Star:
      return {6, BinaryOp::Mul};
    case TokenKind::Slash:
      return {6, BinaryOp::Div};
    case TokenKind::Percent:
      return {6, BinaryOp::Rem};
    // The word forms give the same level and op as `||` and `&&`, so the two spellings can be
    // mixed in one expression and build the same nodes.
    case TokenKind::Keyword:
      if (t.keyword == Keyword::Or) return {1, BinaryOp::Or};
      if (t.keyword == Keyword::And) return {2, BinaryOp::And};
      return {};
    default:
      return {};
  }
}

// The node takes its position from `at`: the operator for a binary expression, the dot or opening
// bracket for a postfix one. Later error messages point there, not at the start of the expression.
Expr make_expr(Expr::Node node, const Token& at) { return Expr{std::move(node), at.line, at.column}; }
ExprBox box(Expr e) { return ExprBox(new Expr(std::move(e))); }

// A declaration parsed by parse_typed_declaration: a function or a variable.
struct TypedDecl {
  // Null means the declaration is a variable, and only then do type, name and init hold anything.
  std::shared_ptr<const FunctionDecl> function;
  DeclaredType type;
  SharedText name;
  std::optional<Expr> init;
  std::uint32_t line = 0;
};

// One Parser serves one token list. The list must not be empty and must end in Eof: cur() reads it
// unchecked, and the loops over statements look for Eof to stop.
class Parser {
public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Res<XProgram> program() {
    XProgram out;
    while (!cur().is(TokenKind::Eof)) {
      auto s = statement(true);
      if (!s) return zem::fail(std::move(s));
      out.push_back(std::move(*s));
    }
    return out;
  }

private:
  // Counts one nesting level for as long as it lives.
  class Depth {
  public:
    // The level is counted even when it turns out to be too deep; the destructor takes it back on
    // every return path, error returns included.
    explicit Depth(Parser& p) : p_(p) { ++p_.depth_; }
    ~Depth() { --p_.depth_; }
    // A copy would lower the counter twice for one raise.
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
    // Exactly kMaxNesting levels are still accepted. Statements and expressions share the counter,
    // so deeply nested blocks leave less room for nested parentheses.
    bool too_deep() const { return p_.depth_ > kMaxNesting; }

  private:
    Parser& p_;
  };

  XError too_deep_error() const {
    return error_at(cur(), fmt::format("nesting too deep (more than {} levels)", kMaxNesting));
  }

  // --- token operations ---
  const Token& cur() const { return tokens_[pos_]; }
  // Clamped to the last token, so looking ahead near the end of the input yields that token again
  // instead of reading past the vector.
  const Token& peek(std::size_t ahead) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
  // At the very start there is no previous token, so the first one stands in for it.
  const Token& prev() const { return tokens_[pos_ == 0 ? 0 : pos_ - 1]; }
  // The cursor stays on the last token, so after any number of calls cur() is still valid.
  void advance() {
    if (pos_ + 1 < tokens_.size()) ++pos_;
  }
  // The reference stays good after the cursor moves, because tokens_ is not changed once the
  // parser is built. Other rules rely on the same thing when they keep a token across later
  // parsing.
  const Token& next_token() {
    const Token& t = cur();
    advance();
    return t;
  }
  bool eat(TokenKind k) {
    if (!cur().is(k)) return false;
    advance();
    return true;
  }
  bool eat(Keyword k) {
    if (!cur().is(k)) return false;
    advance();
    return true;
  }

  static XError error_at(const Token& t, std::string message) {
    return make_error(std::move(message), t.line, t.column);
  }
  XError expected(std::string_view what) const {
    return error_at(cur(), fmt::format("expected {}, found {}", what, lexer::describe_token(cur())));
  }
  // On a mismatch nothing is consumed, so the error names and points at the token that was found
  // instead.
  Res<Token> expect_token(TokenKind k, std::string_view what) {
    if (!cur().is(k)) return Fail(expected(what));
    return next_token();
  }
  Res<SharedText> expect_name(std::string_view what) {
    if (!cur().is(TokenKind::Ident)) return Fail(expected(what));
    return name_text(next_token().text);
  }

  // --- expressions ---
  Res<Expr> expression(int min_level, bool index_ok) {
    auto left = unary(index_ok);
    if (!left) return left;
    // A chain of operators grows the tree to the left in this loop, so its length does not count
    // against kMaxNesting. The call for the right side goes at most one step deeper per level, as
    // min_level rises each time.
    for (;;) {
      const Token& op = cur();
      OpInfo info = binary_info(op);
      if (info.level == 0) return left;
      // A minus on a new line does not continue the expression: `a` followed by a line `-b` is two
      // statements. The other binary operators may start a line, as none of them can begin an
      // expression.
      if (op.is(TokenKind::Minus) && (min_level >= 5 || op.line != prev().line)) return left;
      // Stopping at an equal level is what groups to the left: `8 - 3 - 2` becomes `(8 - 3) - 2`,
      // not `8 - (3 - 2)`.
      if (info.level <= min_level) return left;
      advance();
      auto right = expression(info.level, index_ok);
      if (!right) return right;
      *left = make_expr(expr::Binary{info.op, box(std::move(*left)), box(std::move(*right))}, op);
    }
  }

  Res<Expr> unary(bool index_ok) {
    // Parentheses, list items, arguments and indexes all come back through here, so this one count
    // bounds expression recursion. `((x))` holds three levels at its deepest point, besides those
    // of the enclosing statements.
    Depth depth(*this);
    if (depth.too_deep()) return Fail(too_deep_error());
    const Token& t = cur();
    if (t.is(TokenKind::Minus) || t.is(TokenKind::Bang) || t.is(Keyword::Not)) {
      advance();
      // The operand is another unary, not a full expression, so prefix operators bind tighter than
      // any binary one: `NOT a == b` is `(NOT a) == b`. Postfix parts bind tighter still, so
      // `-a.b` negates the member.
      auto operand = unary(index_ok);
      if (!operand) return operand;
      return make_expr(expr::Unary{t.is(TokenKind::Minus) ? UnaryOp::Neg : UnaryOp::Not, box(std::move(*operand))}, t);
    }
    if (t.is(Keyword::Exist)) {
      advance();
      auto operand = unary(index_ok);
      if (!operand) return operand;
      return make_expr(expr::Exist{box(std::move(*operand))}, t);
    }
    return postfix(index_ok);
  }

  // Reads the parentheses as well as the arguments. An empty list is fine, but a comma must be
  // followed by another argument, unlike in list and object literals.
  Res<std::vector<Expr>> args() {
    if (auto t = expect_token(TokenKind::LParen, "`(`"); !t) return zem::fail(std::move(t));
    std::vector<Expr> out;
    if (!cur().is(TokenKind::RParen)) {
      do {
        auto a = expression(0, true);
        if (!a) return zem::fail(std::move(a));
        out.push_back(std::move(*a));
      } while (eat(TokenKind::Comma));
    }
    if (auto t = expect_token(TokenKind::RParen, "`)` to close the argument list"); !t) return zem::fail(std::move(t));
    return out;
  }

  Res<Expr> primary() {
    // The token is consumed before it is known to fit, so the error at the end reports `t` and not
    // cur().
    const Token& t = next_token();
    switch (t.kind) {
      case TokenKind::Integer:
        return make_expr(expr::Integer{t.integer}, t);
      case TokenKind::Float:
        return make_expr(expr::Float{t.number}, t);
      case TokenKind::String:
        return make_expr(expr::String{SharedText(t.text)}, t);
      case TokenKind::Ident:
        // The slot is left at its default here; assign_local_slots fills it once the whole program
        // is parsed and the scopes are known.
        return make_expr(expr::Name{name_text(t.text), {}, {}}, t);
      case TokenKind::LBracket: {
        std::vector<Expr> items;
        if (!cur().is(TokenKind::RBracket)) {
          for (;;) {
            auto e = expression(0, true);
            if (!e) return e;
            items.push_back(std::move(*e));
            // A comma right before `]` is allowed: in `[1, 2,]` the second test ends the loop
            // after the comma is eaten.
            if (!eat(TokenKind::Comma) || cur().is(TokenKind::RBracket)) break;
          }
        }
        if (auto c = expect_token(TokenKind::RBracket, "`]` to close the list"); !c) return zem::fail(std::move(c));
        return make_expr(expr::List{std::move(items)}, t);
      }
      case TokenKind::LParen: {
        auto e = expression(0, true);
        if (!e) return e;
        if (auto c = expect_token(TokenKind::RParen, "`)`"); !c) return zem::fail(std::move(c));
        // No node records the parentheses, so a wrapped expression keeps its kind: `(a): 1` is
        // still an assignment to a name.
        return e;
      }
      case TokenKind::LBrace: {
        std::vector<expr::ObjectEntry> entries;
        // Testing for `}` at the top covers both `{}` and a trailing comma. Entries keep their
        // source order, and a repeated key is kept as a further entry.
        while (!cur().is(TokenKind::RBrace)) {
          const Token& key = cur();
          if (!key.is(TokenKind::Ident) && !key.is(TokenKind::String))
            return Fail(error_at(key, fmt::format("expected an object key, found {}", lexer::describe_token(key))));
          advance();
          if (auto c = expect_token(TokenKind::Colon, "`:` after the object key"); !c) return zem::fail(std::move(c));
          auto value = expression(0, true);
          if (!value) return value;
          entries.push_back(expr::ObjectEntry{name_text(key.text), std::move(*value)});
          if (!eat(TokenKind::Comma)) break;
        }
        if (auto c = expect_token(TokenKind::RBrace, "`}` to close the object"); !c) return zem::fail(std::move(c));
        return make_expr(expr::Object{std::move(entries)}, t);
      }
      case TokenKind::Keyword:
        return keyword_primary(t);
      default:
        break;
    }
    return Fail(error_at(t, fmt::format("expected an expression, found {}", lexer::describe_token(t))));
  }

  // `t` is already consumed, so cur() is the token after the keyword.
  Res<Expr> keyword_primary(const Token& t) {
    switch (t.keyword) {
      case Keyword::True:
        return make_expr(expr::Bool{true}, t);
      case Keyword::False:
        return make_expr(expr::Bool{false}, t);
      case Keyword::Null:
        return make_expr(expr::Null{}, t);
      case Keyword::This:
        return make_expr(expr::This{}, t);
      case Keyword::New: {
        auto name = expect_name("a class name after NEW");
        if (!name) return zem::fail(std::move(name));
        std::vector<Expr> a;
        // The argument list is optional: `NEW Foo` and `NEW Foo()` give the same node.
        if (cur().is(TokenKind::LParen)) {
          auto got = args();
          if (!got) return zem::fail(std::move(got));
          a = std::move(*got);
        }
        return make_expr(expr::New{std::move(*name), std::move(a)}, t);
      }
      case Keyword::Invoke:
      case Keyword::Instantiate: {
        if (!cur().is(TokenKind::LParen)) {
          auto word = lexer::keyword_text(t.keyword);
          return Fail(
              error_at(cur(), fmt::format("{0} needs what to spawn in parentheses, e.g. {0}(\"Sphere\")", word)));
        }
        auto got = args();
        if (!got) return zem::fail(std::move(got));
        return make_expr(expr::Spawn{t.keyword == Keyword::Invoke, std::move(*got)}, t);
      }
      default:
        // A type keyword counts as an expression only directly before `(`; otherwise it is
        // reported as unexpected.
        if (lexer::is_type_keyword(t.keyword) && cur().is(TokenKind::LParen)) {
          auto got = args();
          if (!got) return zem::fail(std::move(got));
          return make_expr(expr::TypeCall{lexer::keyword_type(t.keyword), std::move(*got)}, t);
        }
        return Fail(error_at(t, fmt::format("expected an expression, found {}", lexer::describe_token(t))));
    }
  }

  // Wraps the primary in calls, indexes and member accesses, from left to right. A `(` or `[` must
  // be on the line of the token before it, or it would swallow a next statement that starts with a
  // parenthesis or a list. A dot may start a new line, so member chains can be split. With
  // index_ok false, `[` is left for the caller to read as the start of a block.
  Res<Expr> postfix(bool index_ok) {
    auto e = primary();
    if (!e) return e;
    for (;;) {
      const Token& t = cur();
      bool same_line = t.line == prev().line;
      if (same_line && t.is(TokenKind::LParen)) {
        auto a = args();
        if (!a) return zem::fail(std::move(a));
        *e = make_expr(expr::Call{box(std::move(*e)), std::move(*a)}, t);
      } else if (same_line && index_ok && t.is(TokenKind::LBracket)) {
        advance();
        // Inside the brackets indexing is allowed again, whatever index_ok says outside, because
        // the closing bracket removes the doubt.
        auto index = expression(0, true);
        if (!index) return index;
        if (auto c = expect_token(TokenKind::RBracket, "`]` to close the index"); !c) return zem::fail(std::move(c));
        *e = make_expr(expr::Index{box(std::move(*e)), box(std::move(*index))}, t);
      } else if (t.is(TokenKind::Dot)) {
        advance();
        const Token& name = cur();
        SharedText text;
        if (name.is(TokenKind::Ident)) {
          text = name_text(name.text);
        } else if (name.is(TokenKind::Keyword)) {
          text = SharedText(lexer::keyword_text(name.keyword));
        } else {
          return Fail(
              error_at(name, fmt::format("expected a member name after `.`, found {}", lexer::describe_token(name))));
        }
        advance();
        *e = make_expr(expr::Member{box(std::move(*e)), std::move(text), {}}, t);
      } else {
        return e;
      }
    }
  }

  // --- statements ---
  Res<std::vector<Expr>> expression_list() {
    std::vector<Expr> out;
    do {
      auto e = expression(0, true);
      if (!e) return zem::fail(std::move(e));
      out.push_back(std::move(*e));
    } while (eat(TokenKind::Comma));
    return out;
  }

  // `top` is true only for statements directly in the program and matters only to TAKE. A keyword
  // without a rule of its own, such as a type keyword, goes on to general_statement with nothing
  // consumed.
  Res<Stmt> statement(bool top) {
    Depth depth(*this);
    if (depth.too_deep()) return Fail(too_deep_error());
    const Token& first = cur();
    std::uint32_t line = first.line;
    if (first.kind == TokenKind::Keyword) {
      switch (first.keyword) {
        case Keyword::Create: {
          advance();
          auto name = expect_name("a class or function name after CREATE");
          if (!name) return zem::fail(std::move(name));
          // The token after the name decides: `(` makes a function without declared return types,
          // anything else must be a class body.
          if (cur().is(TokenKind::LParen)) {
            auto f = function(std::move(*name), {}, line);
            if (!f) return zem::fail(std::move(f));
            return Stmt{stmt::FunctionDecl{std::move(*f), {}}};
          }
          auto c = class_body(std::move(*name), line);
          if (!c) return zem::fail(std::move(c));
          return Stmt{stmt::ClassDecl{std::move(*c)}};
        }
        case Keyword::New: {
          // `NEW ball Sphere` declares an instance, while `NEW Sphere()` is an expression. The
          // token two ahead tells them apart before anything is consumed.
          if (!peek(2).is(TokenKind::Ident)) break;
          advance();
          auto instance = expect_name("an instance name");
          if (!instance) return zem::fail(std::move(instance));
          auto class_name = expect_name("a class name");
          if (!class_name) return zem::fail(std::move(class_name));
          std::vector<Expr> a;
          if (cur().is(TokenKind::LParen)) {
            auto got = args();
            if (!got) return zem::fail(std::move(got));
            a = std::move(*got);
          }
          // Made before the return statement moves class_name away.
          DeclaredType type = DeclaredType::class_type(*class_name);
          return Stmt{
              stmt::NewInstance{std::move(*instance), std::move(*class_name), std::move(a), line, std::move(type), {}}};
        }
        case Keyword::Take:
        case Keyword::Bring: {
          advance();
          std::vector<TakeItem> items;
          for (;;) {
            const Token& entry = cur();
            if (entry.is(TokenKind::Ident)) {
              items.push_back(TakeItem{false, SharedText(entry.text)});
            } else if (entry.is(TokenKind::String)) {
              items.push_back(TakeItem{true, SharedText(entry.text)});
            } else {
              return Fail(error_at(entry, fmt::format("TAKE expects a module name or a \"file.x\" path, found {}",
                                                      lexer::describe_token(entry))));
            }
            advance();
            if (!eat(TokenKind::Comma)) break;
          }
          // Checked after the items are read, so a malformed list is reported before the misplaced
          // TAKE.
          if (!top) return Fail(make_error("TAKE is only allowed at the top of a file", line, 1));
          return Stmt{stmt::Take{std::move(items), line}};
        }
        case Keyword::Call: {
          advance();
          auto e = expression(0, true);
          if (!e) return zem::fail(std::move(e));
          // The outermost node must be the call: `CALL a.b()` passes, `CALL f() + 1` is a Binary
          // and fails. The result is the same ExprStmt that a bare `f()` gives.
          if (e->kind() != ExprKind::Call)
            return Fail(make_error("CALL expects a call, e.g. CALL Jump()", e->line, e->column));
          return Stmt{stmt::ExprStmt{std::move(*e)}};
        }
        case Keyword::Public:
        case Keyword::Edit:
          return Fail(make_error(fmt::format("{} only works on class fields, inside `CREATE Name[ ... ]`",
                                             lexer::keyword_text(first.keyword)),
                                 line, 1));
        case Keyword::Give: {
          advance();
          std::vector<Expr> values;
          // Values must start on the line of GIVE; otherwise a bare GIVE would take the next
          // line's statement as its value. The `]` test allows `[ GIVE ]` on one line.
          if (cur().line == line && !cur().is(TokenKind::RBracket) && !cur().is(TokenKind::Eof)) {
            auto list = expression_list();
            if (!list) return zem::fail(std::move(list));
            values = std::move(*list);
          }
          return Stmt{stmt::Give{std::move(values), line}};
        }
        case Keyword::If:
          return if_statement(line);
        case Keyword::Loop: {
          advance();
          auto cond = condition("`(` after LOOP");
          if (!cond) return zem::fail(std::move(cond));
          auto body = block();
          if (!body) return zem::fail(std::move(body));
          return Stmt{stmt::Loop{std::move(*cond), std::move(*body), line, {}}};
        }
        case Keyword::Grab: {
          advance();
          auto var = expect_name("a loop variable name after GRAB");
          if (!var) return zem::fail(std::move(var));
          if (!eat(Keyword::In)) return Fail(error_at(cur(), "expected IN, as in `GRAB Item IN Items[ ... ]`"));
          // Indexing is off so that the `[` in `GRAB Item IN Items[ ... ]` opens the body. To loop
          // over an indexed value, wrap it in parentheses, as in `GRAB Item IN (Rows[0])[ ... ]`.
          auto iterable = expression(0, false);
          if (!iterable) return zem::fail(std::move(iterable));
          auto body = block();
          if (!body) return zem::fail(std::move(body));
          return Stmt{stmt::Grab{std::move(*var), std::move(*iterable), std::move(*body), line, {}}};
        }
        case Keyword::Exit:
          advance();
          return Stmt{stmt::Exit{line}};
        case Keyword::Skip:
          advance();
          return Stmt{stmt::Skip{line}};
        case Keyword::Display: {
          advance();
          // Remembers which bracket was opened, so `DISPLAY[` cannot be closed by `)`.
          TokenKind closer;
          if (eat(TokenKind::LBracket)) {
            closer = TokenKind::RBracket;
          } else if (eat(TokenKind::LParen)) {
            closer = TokenKind::RParen;
          } else {
            return Fail(error_at(cur(), "expected `[` after DISPLAY, as in DISPLAY[\"Hello\"]"));
          }
          std::vector<Expr> values;
          if (!cur().is(closer)) {
            auto list = expression_list();
            if (!list) return zem::fail(std::move(list));
            values = std::move(*list);
          }
          if (auto c = expect_token(closer, "closing bracket for DISPLAY"); !c) return zem::fail(std::move(c));
          return Stmt{stmt::Display{std::move(values), line}};
        }
        case Keyword::Wait: {
          advance();
          auto e = expression(0, true);
          if (!e) return zem::fail(std::move(e));
          return Stmt{stmt::Wait{std::move(*e), line}};
        }
        default:
          break;
      }
    }
    return general_statement(line);
  }

  Res<Stmt> general_statement(std::uint32_t line) {
    // Must come first: `Foo bar: 1` would otherwise be read as the expression `Foo`, leaving `bar:
    // 1` as a separate assignment.
    if (looks_like_declaration()) {
      auto d = typed_declaration();
      if (!d) return zem::fail(std::move(d));
      if (d->function) return Stmt{stmt::FunctionDecl{std::move(d->function), {}}};
      return Stmt{stmt::VarDecl{std::move(d->type), std::move(d->name), std::move(d->init), d->line, {}}};
    }
    auto target = expression(0, true);
    if (!target) return zem::fail(std::move(target));
    // The target is parsed as an ordinary expression, and only a following `:` turns it into an
    // assignment. That is why its kind is checked afterwards: `f(): 1` parses up to the colon and
    // is then rejected.
    if (!eat(TokenKind::Colon)) return Stmt{stmt::ExprStmt{std::move(*target)}};
    auto k = target->kind();
    if (k != ExprKind::Name && k != ExprKind::Member && k != ExprKind::Index)
      return Fail(make_error("can only assign to a name, a field or an index", target->line, target->column));
    auto value = expression(0, true);
    if (!value) return zem::fail(std::move(value));
    return Stmt{stmt::Assign{std::move(*target), std::move(*value), line}};
  }

  // Takes the parentheses itself instead of leaving them to primary, so postfix never sees the `[`
  // after `)` and cannot read the body as an index.
  Res<Expr> condition(std::string_view open_what) {
    if (auto t = expect_token(TokenKind::LParen, open_what); !t) return zem::fail(std::move(t));
    auto cond = expression(0, true);
    if (!cond) return cond;
    if (auto t = expect_token(TokenKind::RParen, "`)`"); !t) return zem::fail(std::move(t));
    return cond;
  }

  Res<Stmt> if_statement(std::uint32_t line) {
    advance();
    stmt::If out{{}, std::nullopt, line, {}};
    // Each round adds one condition and its block; ELSE IF starts another round, a plain ELSE ends
    // the chain. `IF (a)[ ] ELSE IF (b)[ ] ELSE [ ]` gives two branches and an else_body. As the
    // chain loops, its length adds no nesting.
    for (;;) {
      auto cond = condition("`(` after IF");
      if (!cond) return zem::fail(std::move(cond));
      auto body = block();
      if (!body) return zem::fail(std::move(body));
      out.branches.push_back(IfBranch{std::move(*cond), std::move(*body), {}});
      if (!eat(Keyword::Else)) break;
      if (eat(Keyword::If)) continue;
      auto else_body = block();
      if (!else_body) return zem::fail(std::move(else_body));
      out.else_body = std::move(*else_body);
      break;
    }
    return Stmt{std::move(out)};
  }

  Res<Block> block() {
    if (auto t = expect_token(TokenKind::LBracket, "`[` to open a block"); !t) return zem::fail(std::move(t));
    Block out;
    for (;;) {
      if (eat(TokenKind::RBracket)) return out;
      // Without this test the end of the input would be reported as a missing expression rather
      // than an unclosed block.
      if (cur().is(TokenKind::Eof)) return Fail(error_at(cur(), "unclosed block: expected `]`"));
      auto s = statement(false);
      if (!s) return zem::fail(std::move(s));
      out.push_back(std::move(*s));
    }
  }

  // Decides from three tokens and consumes none. After a type keyword, a name, a comma or CREATE
  // means a declaration, so `FLOAT(x)` stays an expression. Two names on one line need a `(`, a
  // `:` or a line end after them.
  bool looks_like_declaration() const {
    const Token& t0 = cur();
    const Token& t1 = peek(1);
    const Token& t2 = peek(2);
    if (t0.kind == TokenKind::Keyword && lexer::is_type_keyword(t0.keyword))
      return t1.is(TokenKind::Ident) || t1.is(TokenKind::Comma) || t1.is(Keyword::Create);
    if (t0.is(TokenKind::Ident)) {
      if (t1.is(Keyword::Create)) return true;
      if (t1.is(TokenKind::Ident) && t1.line == t0.line)
        return t2.is(TokenKind::LParen) || t2.is(TokenKind::Colon) || t2.line != t0.line;
    }
    return false;
  }

  Res<DeclaredType> parse_type() {
    const Token& t = cur();
    if (t.is(TokenKind::Ident)) {
      advance();
      // Any name is accepted as a class type; whether such a class exists is not checked here.
      return DeclaredType::class_type(name_text(t.text));
    }
    if (t.kind == TokenKind::Keyword && lexer::is_type_keyword(t.keyword)) {
      advance();
      return lexer::keyword_type(t.keyword);
    }
    return Fail(error_at(t, fmt::format("expected a type, found {}", lexer::describe_token(t))));
  }

  // Reads the types first, then settles what is declared: CREATE or a `(` after the name makes a
  // function, which may list several return types, as in `INTEGER, FLOAT CREATE Split()`. A
  // variable has exactly one type and an optional value after `:`.
  Res<TypedDecl> typed_declaration() {
    std::uint32_t line = cur().line;
    std::vector<DeclaredType> types;
    do {
      auto t = parse_type();
      if (!t) return zem::fail(std::move(t));
      types.push_back(std::move(*t));
    } while (eat(TokenKind::Comma));
    bool create = eat(Keyword::Create);
    auto name = expect_name("a name");
    if (!name) return zem::fail(std::move(name));
    TypedDecl out;
    out.line = line;
    if (create || cur().is(TokenKind::LParen)) {
      // A lone VOID becomes an empty list, so `VOID CREATE F()` and `CREATE F()` have the same
      // returns.
      if (types.size() == 1 && types[0].kind == TypeKind::Void) types.clear();
      auto f = function(std::move(*name), std::move(types), line);
      if (!f) return zem::fail(std::move(f));
      out.function = std::move(*f);
      return out;
    }
    if (types.size() > 1) return Fail(error_at(cur(), "a variable has exactly one type"));
    if (types[0].kind == TypeKind::Void) return Fail(make_error("a variable cannot be VOID", line, 1));
    out.type = std::move(types[0]);
    out.name = std::move(*name);
    if (eat(TokenKind::Colon)) {
      auto init = expression(0, true);
      if (!init) return zem::fail(std::move(init));
      out.init = std::move(*init);
    }
    return out;
  }

  Res<std::shared_ptr<const FunctionDecl>> function(SharedText name, std::vector<DeclaredType> returns,
                                                    std::uint32_t line) {
    if (auto t = expect_token(TokenKind::LParen, "`(`"); !t) return zem::fail(std::move(t));
    auto decl = std::make_shared<FunctionDecl>();
    decl->name = std::move(name);
    decl->returns = std::move(returns);
    decl->line = line;
    if (!cur().is(TokenKind::RParen)) {
      do {
        // A name directly before `,` or `)` is an untyped parameter and gets type Any; otherwise a
        // type and a name are expected. In `(a, Foo b)`, `a` is untyped and `b` has class type
        // Foo.
        if (cur().is(TokenKind::Ident) && (peek(1).is(TokenKind::Comma) || peek(1).is(TokenKind::RParen))) {
          decl->params.push_back(Param{DeclaredType::of(TypeKind::Any), name_text(next_token().text)});
          // In a do-while loop, continue jumps to the condition, so the comma is still eaten
          // before the next parameter.
          continue;
        }
        auto type = parse_type();
        if (!type) return zem::fail(std::move(type));
        auto pname = expect_name("a parameter name");
        if (!pname) return zem::fail(std::move(pname));
        decl->params.push_back(Param{std::move(*type), std::move(*pname)});
      } while (eat(TokenKind::Comma));
    }
    if (auto t = expect_token(TokenKind::RParen, "`)` to close the parameter list"); !t) return zem::fail(std::move(t));
    auto body = block();
    if (!body) return zem::fail(std::move(body));
    decl->body = std::move(*body);
    // The declaration is filled in while mutable and is handed out only as a pointer to const.
    return std::shared_ptr<const FunctionDecl>(std::move(decl));
  }

  Res<std::shared_ptr<const ClassDecl>> class_body(SharedText name, std::uint32_t line) {
    auto decl = std::make_shared<ClassDecl>();
    // Copied, not moved, because the unclosed-class error still needs the name.
    decl->name = name;
    decl->line = line;
    if (eat(Keyword::Ride)) {
      auto parent = expect_name("a parent class after RIDE");
      if (!parent) return zem::fail(std::move(parent));
      decl->parent = std::move(*parent);
    }
    if (auto t = expect_token(TokenKind::LBracket, "`[` to open the class body"); !t) return zem::fail(std::move(t));
    for (;;) {
      if (eat(TokenKind::RBracket)) return std::shared_ptr<const ClassDecl>(std::move(decl));
      if (cur().is(TokenKind::Eof))
        return Fail(error_at(cur(), fmt::format("unclosed class `{}`: expected `]`", name.view())));
      // Taken before any EDIT or PUBLIC marker, so an error about the marker reports the line it
      // stands on.
      std::uint32_t member_line = cur().line;
      FieldAccess access = FieldAccess::Private;
      std::string_view marker;
      if (cur().is(Keyword::Edit) || cur().is(Keyword::Public)) {
        access = cur().is(Keyword::Edit) ? FieldAccess::Edit : FieldAccess::Public;
        marker = lexer::keyword_text(cur().keyword);
        advance();
      }
      // marker is empty unless this is true, so the messages that print it are built only when it
      // holds.
      bool marked = access != FieldAccess::Private;
      if (eat(Keyword::Create)) {
        if (marked)
          return Fail(error_at(
              cur(), fmt::format("{0} goes in front of a field (`{0} FLOAT Speed: 5.0`), not a method", marker)));
        auto mname = expect_name("a method name");
        if (!mname) return zem::fail(std::move(mname));
        auto f = function(std::move(*mname), {}, member_line);
        if (!f) return zem::fail(std::move(f));
        decl->methods.push_back(std::move(*f));
        continue;
      }
      // Only declarations may follow here, so other statements are rejected before
      // typed_declaration could give a vaguer error.
      if (!looks_like_declaration()) {
        if (marked)
          return Fail(error_at(cur(), fmt::format("expected a field after {0}, like `{0} FLOAT Speed: 5.0`", marker)));
        return Fail(error_at(cur(), fmt::format("class bodies hold fields (`FLOAT Speed: 1.0`) and methods (`VOID "
                                                "CREATE Update()[ ]`), found {}",
                                                lexer::describe_token(cur()))));
      }
      auto d = typed_declaration();
      if (!d) return zem::fail(std::move(d));
      // Whether a typed member is a method is known only after parsing it, so the marker is
      // checked a second time here.
      if (d->function) {
        if (marked)
          return Fail(make_error(fmt::format("{} goes in front of a field, not a method", marker), member_line, 1));
        decl->methods.push_back(std::move(d->function));
        continue;
      }
      // The type limit applies to EDIT alone; PUBLIC and unmarked fields may have any type that
      // typed_declaration accepts.
      if (access == FieldAccess::Edit) {
        auto k = d->type.kind;
        if (k != TypeKind::String && k != TypeKind::Integer && k != TypeKind::Float && k != TypeKind::Bool &&
            k != TypeKind::Vector)
          return Fail(make_error(fmt::format("EDIT fields must be STRING, INTEGER, FLOAT, BOOL or VECTOR; `{}` is {} "
                                             "(use PUBLIC to show it read-only)",
                                             d->name.view(), type_text(d->type)),
                                 d->line, 1));
      }
      decl->fields.push_back(FieldDecl{access, std::move(d->type), std::move(d->name), std::move(d->init), d->line});
    }
  }

  // One shared text per distinct name, so the interpreter can match names
  // by storage before comparing bytes.
  SharedText name_text(const std::string& text) {
    // A single lookup either finds the name or adds an empty entry, which is filled just below.
    // The table belongs to the Parser, so texts are shared within one parse only.
    auto [it, added] = names_.try_emplace(text);
    if (added) it->second = SharedText(text);
    return it->second;
  }

  std::vector<Token> tokens_;
  std::unordered_map<std::string, SharedText> names_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

XResult<XProgram> parse_program(std::string_view source) {
  auto tokens = lexer::tokenize(source);
  if (!tokens) return zem::fail(std::move(tokens));
  auto program = Parser(std::move(*tokens)).program();
  // Runs only on a complete tree, since a failed parse has nothing to walk. It fills in the slot
  // and scope marks that the parser left at their defaults.
  if (program) assign_local_slots(*program);
  return program;
}

}  // namespace zem_x::parser
