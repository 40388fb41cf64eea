/*
 * Fills the database with demo content: two user accounts with one TOTP factor, three firms with
 * their memberships, per-firm business rows, stored document files and AI quotas. seedDemoData
 * runs a Seeder, whose run inserts users, firms, memberships, each firm's rows and then the
 * quotas, so every firm_id points at an existing firm. All random choices come from one Generator
 * with a fixed seed, drawn in a fixed order, so moving or adding a draw changes every value after
 * it. Times are offsets from the context's now, so dates move with the clock while the choices
 * repeat. Each document version is written as a file under objectsDir and as a storage_objects row
 * plus a document_versions row; pdfFile builds the PDFs among them.
 */
#include "standin/seed.h"

#include "standin/crypto.h"

#include <array>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace quorvel::standin {
namespace {

// Seconds in a day; every seeded time is now_ minus or plus a whole number of these.
constexpr std::int64_t kDay = 86400;

// Deterministic content: the same seed gives the same rows on every machine.
class Generator {
 public:
  // The engine is the only state, and each call below advances it.
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // Draws 16 bytes and prints them as 32 hex digits. A dash goes before bytes 4, 6, 8 and 10,
  // giving 8-4-4-4-12 groups. Byte 6 gets the version nibble 4 and byte 8 the variant bits 10, the
  // layout of a random (version 4) UUID.
  std::string uuid() {
    std::uniform_int_distribution<int> byte(0, 255);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
      int b = byte(rng_);
      if (i == 6) b = (b & 0x0f) | 0x40;
      if (i == 8) b = (b & 0x3f) | 0x80;
      if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
      out += hex[b >> 4];
      out += hex[b & 0x0f];
    }
    return out;
  }
  // Inclusive at both ends: between(1, 3) returns 1, 2 or 3; low must not exceed high.
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  // chance(35) succeeds when a draw from 1..100 is at most 35, about 35 times in 100; chance(0)
  // never succeeds and chance(100) always does.
  bool chance(int percent) { return between(1, 100) <= percent; }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(between(0, static_cast<int>(N) - 1))];
  }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    // The vector must be non-empty, since an empty one would ask for between(0, -1); every firm
    // plan has at least one client and one matter to pick from.
    return items[static_cast<std::size_t>(between(0, static_cast<int>(items.size()) - 1))];
  }

 private:
  std::mt19937_64 rng_;
};

using Names = std::array<const char*, 20>;
// Word lists the Generator picks from; each list's length sets the draw's range, so resizing a
// list changes which values are picked.
const Names kFirstNames = {"Lucía",  "Javier", "Carmen", "Alejandro", "María", "Pablo",   "Elena",
                           "Sergio", "Marta",  "Andrés", "Isabel",    "Raúl",  "Beatriz", "Diego",
                           "Nuria",  "Óscar",  "Rocío",  "Fernando",  "Pilar", "Tomás"};
const Names kSurnames = {"García",  "Fernández", "López",     "Martínez",  "Sánchez",
                         "Pérez",   "Gómez",     "Ruiz",      "Hernández", "Jiménez",
                         "Díaz",    "Moreno",    "Álvarez",   "Muñoz",     "Romero",
                         "Navarro", "Torres",    "Domínguez", "Vázquez",   "Serrano"};
const std::array<const char*, 10> kCompanies = {
    "Construcciones Levante S.L.",   "Transportes Meseta S.A.",        "Olivares del Sur S.Coop.",
    "Clínica Dental Sonrisa S.L.P.", "Inmobiliaria Puerta Norte S.L.", "Talleres Ebro S.L.",
    "Distribuciones Atlántico S.A.", "Hostelería Alcázar S.L.",        "Bodegas Valdeserra S.A.",
    "Consultora Tajo Digital S.L."};
const std::array<const char*, 10> kMatterKinds = {
    "Reclamación de cantidad", "Despido improcedente",        "Divorcio de mutuo acuerdo",
    "Herencia y partición",    "Desahucio por falta de pago", "Responsabilidad civil",
    "Recurso de alzada",       "Concurso de acreedores",      "Incumplimiento contractual",
    "Modificación de medidas"};
const std::array<const char*, 8> kCourts = {
    "Juzgado de Primera Instancia nº 3 de Madrid",
    "Juzgado de lo Social nº 12 de Madrid",
    "Juzgado de lo Mercantil nº 1 de Valencia",
    "Audiencia Provincial de Sevilla, Sección 5ª",
    "Juzgado de Primera Instancia nº 7 de Zaragoza",
    "Tribunal Superior de Justicia de Madrid",
    "Juzgado de lo Contencioso-Administrativo nº 4 de Bilbao",
    "Juzgado de Familia nº 22 de Madrid"};
const std::array<const char*, 4> kProcedures = {"PO", "JV", "DSP", "ETJ"};
const std::array<const char*, 24> kTaskTitles = {"Preparar escrito de demanda",
                                                 "Revisar contrato de arrendamiento",
                                                 "Solicitar certificado registral",
                                                 "Redactar burofax de requerimiento",
                                                 "Preparar prueba documental",
                                                 "Llamar al cliente para actualizar estado",
                                                 "Presentar escrito por LexNET",
                                                 "Revisar liquidación de intereses",
                                                 "Preparar interrogatorio de parte",
                                                 "Actualizar hoja de encargo",
                                                 "Solicitar poder para pleitos",
                                                 "Revisar informe pericial",
                                                 "Calcular costas procesales",
                                                 "Preparar recurso de apelación",
                                                 "Archivar documentación firmada",
                                                 "Redactar propuesta de convenio regulador",
                                                 "Comprobar notificaciones pendientes",
                                                 "Preparar minuta de honorarios",
                                                 "Reunir documentación de la herencia",
                                                 "Revisar cláusulas de confidencialidad",
                                                 "Preparar alegaciones",
                                                 "Enviar borrador al cliente",
                                                 "Solicitar copia del expediente",
                                                 "Coordinar con el procurador"};
const std::array<const char*, 4> kTaskStatuses = {"TODO", "IN_PROGRESS", "DONE", "BLOCKED"};
const std::array<const char*, 4> kPriorities = {"LOW", "MEDIUM", "HIGH", "URGENT"};
const std::array<const char*, 8> kDeadlineTitles = {"Contestación a la demanda (20 días hábiles)",
                                                    "Recurso de apelación (20 días)",
                                                    "Recurso de reposición (5 días)",
                                                    "Subsanación de defectos (10 días)",
                                                    "Aportación de prueba documental",
                                                    "Impugnación de tasación de costas (10 días)",
                                                    "Escrito de conclusiones",
                                                    "Oposición a la ejecución (10 días)"};
const std::array<const char*, 8> kEventTitles = {
    "Vista oral",         "Audiencia previa",     "Reunión con el cliente",
    "Firma ante notario", "Acto de conciliación", "Declaración testifical",
    "Mediación familiar", "Reunión con perito"};
const std::array<const char*, 6> kLocations = {"Sala 4, Juzgados de Plaza de Castilla",
                                               "Despacho, sala de reuniones",
                                               "Notaría Ibáñez, calle Serrano 41",
                                               "Ciudad de la Justicia de Valencia",
                                               "Videoconferencia",
                                               "SMAC, calle Princesa 5"};
const std::array<const char*, 10> kDocumentTitles = {"Demanda de reclamación de cantidad",
                                                     "Contrato de arrendamiento de local",
                                                     "Poder general para pleitos",
                                                     "Informe pericial de daños",
                                                     "Convenio regulador",
                                                     "Burofax de requerimiento de pago",
                                                     "Escritura de aceptación de herencia",
                                                     "Sentencia de primera instancia",
                                                     "Hoja de encargo profesional",
                                                     "Acta de conciliación"};
const std::array<const char*, 5> kDocumentCategories = {"Escritos", "Contratos", "Poderes",
                                                        "Resoluciones", "Informes"};
const std::array<const char*, 3> kDocumentStatuses = {"PENDING", "REVIEWED", "SIGNED"};
const std::array<const char*, 5> kContactCategories = {"Procurador", "Perito", "Notaría",
                                                       "Mediador", "Abogado contrario"};

// One template row's title, category and body.
struct TemplateSeed {
  const char* title;
  const char* category;
  const char* body;
};
// Six entries, used by cycling the index; a firm with more than six templates would repeat titles.
const std::array<TemplateSeed, 6> kTemplates = {{
    {"Modelo de demanda de juicio verbal", "Escritos",
     "AL JUZGADO DE PRIMERA INSTANCIA QUE POR TURNO CORRESPONDA\n\nD./Dña. [procurador], en "
     "nombre y representación de [cliente], ante el Juzgado comparezco y DIGO: que por medio del "
     "presente escrito formulo DEMANDA DE JUICIO VERBAL..."},
    {"Burofax de requerimiento de pago", "Comunicaciones",
     "Muy señor mío: por medio de la presente le requiero para que, en el plazo de diez días "
     "naturales, abone la cantidad de [importe] euros adeudada en virtud de..."},
    {"Hoja de encargo profesional", "Contratos",
     "En [ciudad], a [fecha]. REUNIDOS: de una parte, [cliente]; de otra, el despacho. "
     "ACUERDAN: primero, objeto del encargo..."},
    {"Recurso de reposición", "Escritos",
     "AL JUZGADO: [procurador], en la representación que consta, interpone RECURSO DE "
     "REPOSICIÓN contra la diligencia de ordenación de fecha [fecha]..."},
    {"Convenio regulador", "Familia",
     "Los cónyuges acuerdan el presente convenio regulador de los efectos de su divorcio, que "
     "someten a la aprobación judicial: primero, patria potestad compartida..."},
    {"Poder general para pleitos", "Poderes",
     "Comparece [otorgante] y otorga poder general para pleitos a favor de los procuradores y "
     "letrados que se designan, con facultades para..."},
}};

struct JudgmentSeed {
  const char* title;
  const char* court;
  const char* reference;
  const char* description;
};
// Eight entries, also cycled; the first firm's plan asks for exactly eight.
const std::array<JudgmentSeed, 8> kJudgments = {{
    {"STS 1045/2023 sobre cláusulas suelo", "Tribunal Supremo, Sala de lo Civil",
     "ECLI:ES:TS:2023:1045",
     "Reitera la nulidad de las cláusulas suelo no transparentes y la restitución íntegra."},
    {"STS 2210/2022 sobre despido objetivo", "Tribunal Supremo, Sala de lo Social",
     "ECLI:ES:TS:2022:2210", "Requisitos de la carta de despido objetivo por causas económicas."},
    {"SAP Madrid 312/2023 sobre vicios ocultos", "Audiencia Provincial de Madrid, Sección 10ª",
     "ECLI:ES:APM:2023:312",
     "Plazo de caducidad de la acción de saneamiento por vicios ocultos en compraventa."},
    {"STC 45/2022 sobre tutela judicial efectiva", "Tribunal Constitucional, Sala Primera",
     "ECLI:ES:TC:2022:45",
     "Emplazamiento edictal sin agotar los medios de averiguación del domicilio."},
    {"STS 876/2021 sobre pensión compensatoria", "Tribunal Supremo, Sala de lo Civil",
     "ECLI:ES:TS:2021:876", "Criterios de temporalidad de la pensión compensatoria."},
    {"STSJ Madrid 501/2023 sobre teletrabajo", "Tribunal Superior de Justicia de Madrid",
     "ECLI:ES:TSJM:2023:501", "Compensación de gastos en el trabajo a distancia."},
    {"STS 1320/2022 sobre arrendamientos de temporada", "Tribunal Supremo, Sala de lo Civil",
     "ECLI:ES:TS:2022:1320", "Distinción entre arrendamiento de temporada y de vivienda habitual."},
    {"SAP Valencia 88/2023 sobre responsabilidad de administradores",
     "Audiencia Provincial de Valencia, Sección 9ª", "ECLI:ES:APV:2023:88",
     "Acción individual de responsabilidad frente a administradores sociales."},
}};

// Latin-1 for the PDF's WinAnsi text; characters outside it become '?'.
std::string latin1(std::string_view utf8) {
  // Three cases: ASCII bytes pass through unchanged; a two-byte sequence is decoded; any other
  // byte is replaced by a single '?' along with the continuation bytes after it. That other case
  // covers longer sequences, a lone continuation byte and a two-byte lead at the very end.
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xe0) == 0xc0 && i + 1 < utf8.size()) {
      // Five bits come from the lead byte and six from the next. For example, the bytes C3 B3 give
      // (0x03 << 6) | 0x33 = 0xF3, which is kept; any result of 0x100 or more becomes '?'.
      unsigned code = ((c & 0x1fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3fu);
      out += code < 0x100 ? static_cast<char>(code) : '?';
    } else {
      while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xc0) == 0x80) ++i;
      out += '?';
    }
  }
  return out;
}

// Wraps the Latin-1 text as a PDF literal string, escaping parentheses and backslashes; a(b)
// becomes (a\(b\)).
std::string pdfString(std::string_view utf8) {
  std::string out = "(";
  for (char c : latin1(utf8)) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// A one-page PDF with a few lines of text, with a correct cross-reference table.
std::string smallPdf(const std::vector<std::string>& lines) {
  // BT opens a text block in font F1 at 12 points, placed 72 points from the left and 760 from the
  // bottom, with 16-point leading; the T* after each Tj moves down one line.
  std::string content = "BT /F1 12 Tf 72 760 Td 16 TL\n";
  for (const auto& line : lines) content += pdfString(line) + " Tj T*\n";
  content += "ET\n";
  // Objects are numbered by their position from 1, which the "N 0 R" references rely on: 1
  // catalog, 2 pages, 3 page (A4, 595 by 842 points), 4 font, 5 content. /Length is the byte count
  // of content.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> "
      ">> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream"};
  return pdfFile(objects);
}

// Produces a lowercase ASCII name: letters and digits are kept, each run of other characters
// becomes one dash, there is never a leading dash and trailing dashes are dropped. For example,
// "Poder general para pleitos" gives poder-general-para-pleitos.
std::string slug(std::string_view title) {
  // Accented Latin-1 letters become their base letter, so that object names stay ASCII.
  static constexpr std::string_view accented =
      "\xe1\xe9\xed\xf3\xfa\xf1\xfc\xc1\xc9\xcd\xd3\xda\xd1\xdc";
  static constexpr std::string_view plain = "aeiounuAEIOUNU";
  std::string out;
  for (char c : latin1(title)) {
    // Each byte found in accented is replaced by the byte at the same position in plain, so the
    // two strings must keep equal length and matching order.
    if (auto i = accented.find(c); i != std::string_view::npos) c = plain[i];
    auto u = static_cast<unsigned char>(c);
    // The u < 0x80 test keeps out any non-ASCII byte that isalnum might accept in the current
    // locale.
    if (std::isalnum(u) && u < 0x80) {
      out += static_cast<char>(std::tolower(u));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

// Row counts per table for one firm, given in this field order by the initializers in run.
struct FirmPlan {
  std::string id;
  std::string name;
  int clients, matters, tasks, deadlines, events, documents, templates, judgments, contacts;
  int notifications;
};

class Seeder {
 public:
  // The fixed seed repeats the content on every run, and now_ is read once so that all rows are
  // dated against the same instant.
  Seeder(Context& ctx) : ctx_(ctx), gen_(0x51a7d1e5u), now_(ctx.now()) {}

  void run() {
    users();
    // For the first firm: 24 clients, 30 matters, 230 tasks, 30 deadlines, 25 events, 20
    // documents, 6 templates, 8 judgments, 12 contacts and 26 notifications.
    std::vector<FirmPlan> plans = {
        {std::string(demo::firmMartin), "Martín & Asociados Abogados", 24, 30, 230, 30, 25, 20, 6,
         8, 12, 26},
        {std::string(demo::firmOrtega), "Bufete Ortega Legal", 10, 12, 25, 8, 6, 6, 4, 4, 5, 8},
        {std::string(demo::firmCosta), "Asesoría Costa Norte", 4, 3, 6, 2, 2, 2, 2, 2, 2, 3}};
    for (const auto& plan : plans) {
      ctx_.db->run("INSERT INTO firms (id, name, created_at) VALUES (?, ?, ?)",
                   {plan.id, plan.name, timestampText(now_ - 900 * kDay)});
    }
    memberships();
    for (const auto& plan : plans) firm(plan);
    aiQuotas();
  }

 private:
  // Timestamp text for the given number of days before now_; a negative value gives a future time.
  std::string ago(std::int64_t days) { return timestampText(now_ - days * kDay); }

  // Both accounts share one hash of the demo password, computed at the configured cost. Their
  // account times use isoZulu, while business rows use timestampText. Only the demo user gets an
  // MFA factor.
  void users() {
    auto hash = hashPassword(demo::password, ctx_.options.passwordCost);
    auto created = isoZulu(now_ - 800 * kDay);
    ctx_.db->run(
        "INSERT INTO auth_users (id, email, encrypted_password, full_name, email_confirmed_at, "
        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?, ?)",
        {std::string(demo::userDemo), std::string(demo::demoEmail), hash, "Laura Martín Vidal",
         created, created, created, std::string(demo::userAna), std::string(demo::anaEmail), hash,
         "Ana Ruiz Costa", created, created, created});
    ctx_.db->run(
        "INSERT INTO auth_mfa_factors (id, user_id, friendly_name, factor_type, status, secret, "
        "last_used_step, created_at, updated_at) VALUES (?, ?, 'Autenticador', 'totp', "
        "'verified', ?, 0, ?, ?)",
        {std::string(demo::factorDemo), std::string(demo::userDemo), std::string(demo::totpSecret),
         created, created});
  }

  // The demo user is OWNER of the first firm, VIEWER of the second and a removed LAWYER of the
  // third, whose active OWNER is the second account.
  void memberships() {
    struct M {
      std::string_view firm, user;
      const char* role;
      const char* status;
      bool removed;
    };
    const M rows[] = {
        {demo::firmMartin, demo::userDemo, "OWNER", "ACTIVE", false},
        {demo::firmOrtega, demo::userDemo, "VIEWER", "ACTIVE", false},
        {demo::firmCosta, demo::userDemo, "LAWYER", "REMOVED", true},
        {demo::firmCosta, demo::userAna, "OWNER", "ACTIVE", false},
    };
    // Creation ages step down by 50 days per row: 700, 650, 600, 550; only the removed row gets
    // removed_at, set to 30 days ago.
    int age = 700;
    for (const auto& m : rows) {
      ctx_.db->run(
          "INSERT INTO memberships (id, firm_id, user_id, role, status, created_at, removed_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          {gen_.uuid(), std::string(m.firm), std::string(m.user), m.role, m.status, ago(age),
           m.removed ? SqlValue(ago(30)) : SqlValue(nullptr)});
      age -= 50;
    }
  }

  // First name plus two surnames, three draws in that order.
  std::string person() {
    return std::string(gen_.pick(kFirstNames)) + " " + gen_.pick(kSurnames) + " " +
           gen_.pick(kSurnames);
  }
  // "+34 6" followed by eight digits; the draw starts at 10000000, so the digits never begin with
  // 0.
  std::string phone() { return "+34 6" + std::to_string(gen_.between(10000000, 99999999)); }
  // The local part is the name's slug cut to its first 18 characters.
  std::string email(const std::string& name) {
    return slug(name).substr(0, 18) + "@correo.quorvel.test";
  }

  void firm(const FirmPlan& plan) {
    const SqlValue firm = plan.id;
    std::vector<std::string> clientIds, clientNames;
    for (int i = 0; i < plan.clients; ++i) {
      auto id = gen_.uuid();
      // About 35 in 100 clients are companies, always ACTIVE; people are ACTIVE or NEW.
      bool company = gen_.chance(35);
      auto name = company ? std::string(gen_.pick(kCompanies)) : person();
      // Every eighth client (i = 7, 15, 23) is archived between 5 and 120 days ago; the rest have
      // a null archived_at.
      ctx_.db->run(
          "INSERT INTO clients (id, firm_id, name, email, phone, status, description, "
          "archived_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {id, firm, name, email(name), phone(),
           company ? "ACTIVE" : gen_.pick(std::array<const char*, 2>{"ACTIVE", "NEW"}),
           company ? "Cliente empresa; interlocutor en administración." : "Cliente particular.",
           i % 8 == 7 ? SqlValue(ago(gen_.between(5, 120))) : SqlValue(nullptr),
           ago(gen_.between(60, 700))});
      clientIds.push_back(id);
      clientNames.push_back(name);
    }
    std::vector<std::string> matterIds;
    for (int i = 0; i < plan.matters; ++i) {
      auto id = gen_.uuid();
      // The client is drawn separately for each matter, so one client may have several matters and
      // another none.
      auto c = static_cast<std::size_t>(gen_.between(0, plan.clients - 1));
      // Years 2022 to 2025; the number pairs the drawn year with the loop index, so the eleventh
      // matter drawn in 2024 is EXP-2024-0011. Numbers are unique within a firm but not ordered by
      // year.
      int year = 2022 + gen_.between(0, 3);
      char number[32];
      std::snprintf(number, sizeof number, "EXP-%d-%04d", year, i + 1);
      // The first matching test wins: i = 9, 19, 29 are ARCHIVED; i = 6, 13, 20, 27 are CLOSED; i
      // = 3, 14, 25 are NEW; the rest are ACTIVE.
      auto status = i % 10 == 9   ? "ARCHIVED"
                    : i % 7 == 6  ? "CLOSED"
                    : i % 11 == 3 ? "NEW"
                                  : "ACTIVE";
      char reference[32];
      // The reference is a procedure code, a number from 10 to 1900 and the matter's year, for
      // example "PO 512/2024".
      std::snprintf(reference, sizeof reference, "%s %d/%d", gen_.pick(kProcedures),
                    gen_.between(10, 1900), year);
      ctx_.db->run(
          "INSERT INTO matters (id, firm_id, client_id, number, title, description, status, "
          "court, reference, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {id, firm, clientIds[c], number,
           std::string(gen_.pick(kMatterKinds)) + " — " + clientNames[c],
           "Asunto seguido por el despacho; ver documentación y plazos asociados.", status,
           gen_.pick(kCourts), reference, ago(gen_.between(40, 600)), ago(gen_.between(0, 39))});
      matterIds.push_back(id);
    }
    // Every sixth contact (i = 5, 11) is archived ten days ago.
    for (int i = 0; i < plan.contacts; ++i) {
      auto name = person();
      ctx_.db->run(
          "INSERT INTO firm_contacts (id, firm_id, name, email, phone, category, description, "
          "archived_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {gen_.uuid(), firm, name, email(name), phone(), gen_.pick(kContactCategories),
           "Colaborador habitual del despacho.", i % 6 == 5 ? SqlValue(ago(10)) : SqlValue(nullptr),
           ago(gen_.between(30, 500))});
    }
    // About 80% of tasks link a matter, half get a description, and 85% get a due date between 30
    // days past and 60 days ahead. created_by is the second account in the third firm and the demo
    // user elsewhere, which matches the active membership in each firm.
    for (int i = 0; i < plan.tasks; ++i) {
      auto status = gen_.pick(kTaskStatuses);
      ctx_.db->run(
          "INSERT INTO tasks (id, firm_id, matter_id, title, description, status, priority, "
          "due_on, created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {gen_.uuid(), firm, gen_.chance(80) ? SqlValue(gen_.pick(matterIds)) : SqlValue(nullptr),
           gen_.pick(kTaskTitles),
           gen_.chance(50) ? SqlValue("Revisar antes de la fecha indicada.") : SqlValue(nullptr),
           status, gen_.pick(kPriorities),
           gen_.chance(85) ? SqlValue(dateText(now_ + gen_.between(-30, 60) * kDay))
                           : SqlValue(nullptr),
           plan.id == demo::firmCosta ? std::string(demo::userAna) : std::string(demo::userDemo),
           ago(gen_.between(1, 200)), ago(gen_.between(0, 1))});
    }
    for (int i = 0; i < plan.deadlines; ++i) {
      // Two of every three deadlines are PENDING and due 1 to 45 days ahead; each third one (i =
      // 2, 5, ...) is COMPLETED and fell due 1 to 60 days ago.
      bool pending = i % 3 != 2;
      ctx_.db->run(
          "INSERT INTO deadlines (id, firm_id, matter_id, title, description, due_on, status, "
          "source_note, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {gen_.uuid(), firm, gen_.pick(matterIds), gen_.pick(kDeadlineTitles),
           "Cómputo en días hábiles desde la notificación.",
           dateText(now_ + (pending ? gen_.between(1, 45) : -gen_.between(1, 60)) * kDay),
           pending ? "PENDING" : "COMPLETED",
           "Notificación LexNET de " + dateText(now_ - gen_.between(1, 20) * kDay),
           ago(gen_.between(1, 60))});
    }
    for (int i = 0; i < plan.events; ++i) {
      // The day is drawn from -10 to 40, truncated to the hour and then moved 0 to 8 hours later;
      // each event lasts exactly one hour.
      auto start = now_ + gen_.between(-10, 40) * kDay;
      start = start - start % 3600 + gen_.between(0, 8) * 3600;
      ctx_.db->run(
          "INSERT INTO events (id, firm_id, matter_id, title, description, starts_at, ends_at, "
          "location, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {gen_.uuid(), firm, gen_.chance(75) ? SqlValue(gen_.pick(matterIds)) : SqlValue(nullptr),
           gen_.pick(kEventTitles), "Confirmar asistencia del cliente.", timestampText(start),
           timestampText(start + 3600), gen_.pick(kLocations), ago(gen_.between(1, 30))});
    }
    for (int i = 0; i < plan.documents; ++i) document(plan, i, matterIds, clientIds);
    for (int i = 0; i < plan.templates; ++i) {
      // Templates are cycled by index; every fifth one (i = 4) is stored inactive as 0.
      const auto& t = kTemplates[static_cast<std::size_t>(i) % kTemplates.size()];
      ctx_.db->run(
          "INSERT INTO templates (id, firm_id, title, category, body, active, created_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          {gen_.uuid(), firm, t.title, t.category, t.body, std::int64_t{i % 5 == 4 ? 0 : 1},
           ago(gen_.between(30, 400))});
    }
    // Judgments are cycled by index; every seventh (i = 6) is archived three days ago, and the url
    // appends the reference to a fixed base.
    for (int i = 0; i < plan.judgments; ++i) {
      const auto& j = kJudgments[static_cast<std::size_t>(i) % kJudgments.size()];
      ctx_.db->run(
          "INSERT INTO jurisprudence (id, firm_id, title, court, reference, decision_on, "
          "description, url, source_note, archived_at, created_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {gen_.uuid(), firm, j.title, j.court, j.reference,
           dateText(now_ - gen_.between(60, 1200) * kDay), j.description,
           std::string("https://jurisprudencia.quorvel.test/") + j.reference,
           "Seleccionada por el equipo de litigación.",
           i % 7 == 6 ? SqlValue(ago(3)) : SqlValue(nullptr), ago(gen_.between(5, 300))});
    }
    notifications(plan);
  }

  // Inserts one document row and then its stored versions; the document id groups the version
  // objects under one name prefix.
  void document(const FirmPlan& plan, int index, const std::vector<std::string>& matterIds,
                const std::vector<std::string>& clientIds) {
    auto id = gen_.uuid();
    auto title =
        std::string(kDocumentTitles[static_cast<std::size_t>(index) % kDocumentTitles.size()]);
    ctx_.db->run(
        "INSERT INTO documents (id, firm_id, matter_id, client_id, title, category, status, "
        "description, archived_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, plan.id, gen_.pick(matterIds), gen_.pick(clientIds), title,
         gen_.pick(kDocumentCategories), gen_.pick(kDocumentStatuses),
         "Documento incorporado al expediente.",
         index % 9 == 8 ? SqlValue(ago(7)) : SqlValue(nullptr), ago(gen_.between(5, 300))});
    // Most documents have stored versions; a few have none yet.
    if (index % 5 == 4) return;
    // Documents whose index is not 4, 9, 14 or 19 get 1 + index % 3 versions; for example, index 5
    // gets three.
    int versions = 1 + index % 3;
    for (int v = 1; v <= versions; ++v) {
      // The format alternates with index + v: index 1 stores version 1 as PDF and version 2 as
      // text.
      bool pdf = (index + v) % 2 == 0;
      std::vector<std::string> lines = {
          plan.name, title, "Versión " + std::to_string(v),
          "Documento de demostración generado por el servidor local."};
      std::string bytes;
      if (pdf) {
        bytes = smallPdf(lines);
      } else {
        for (const auto& l : lines) bytes += l + "\n";
      }
      // Names follow firm/document/vN-slug.ext, which keeps each name distinct under the UNIQUE
      // (bucket_id, name) constraint.
      auto name = plan.id + "/" + id + "/v" + std::to_string(v) + "-" + slug(title) +
                  (pdf ? ".pdf" : ".txt");
      storeVersion(plan.id, id, v, name, pdf ? "application/pdf" : "text/plain; charset=utf-8",
                   bytes);
    }
    // One scanned file in the first firm is larger than the 5 MiB that clients download.
    if (plan.id == demo::firmMartin && index == 0) {
      // Lines are appended until the size passes 5,242,880 bytes, so the file ends just over that
      // size. It becomes version versions + 1, which is version 2 for index 0.
      std::string big;
      const std::string line = "Expediente digitalizado: página escaneada de demostración.\n";
      while (big.size() <= 5'242'880) big += line;
      storeVersion(
          plan.id, id, versions + 1,
          plan.id + "/" + id + "/v" + std::to_string(versions + 1) + "-escaneo-completo.txt",
          "text/plain; charset=utf-8", big);
    }
  }

  void storeVersion(const std::string& firm, const std::string& document, int version,
                    const std::string& name, const std::string& mime, const std::string& bytes) {
    // The file under objectsDir is named by the object id; the bucket name goes only into the row.
    auto objectId = gen_.uuid();
    {
      // The inner scope closes the file before the inserts, and a failed open or write throws
      // before any row is added.
      std::ofstream out(ctx_.objectsDir / objectId, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) throw std::runtime_error("cannot write a stored object");
    }
    auto size = static_cast<std::int64_t>(bytes.size());
    // Later versions are newer: version 1 is dated 90 days ago, version 2 80 days and version 3 70
    // days.
    auto created = ago(100 - version * 10);
    ctx_.db->run(
        "INSERT INTO storage_objects (id, bucket_id, name, firm_id, mime_type, size, created_at) "
        "VALUES (?, 'legal-documents', ?, ?, ?, ?, ?)",
        {objectId, name, firm, mime, size, created});
    // The version row repeats the object's name, mime type, size and time; storage_path is the
    // object name within the fixed legal-documents bucket.
    ctx_.db->run(
        "INSERT INTO document_versions (id, firm_id, document_id, version, storage_path, "
        "mime_type, size_bytes, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {gen_.uuid(), firm, document, std::int64_t{version}, name, mime, size, created});
  }

  void notifications(const FirmPlan& plan) {
    struct N {
      const char* title;
      const char* body;
      const char* page;
      const char* category;
    };
    // The five kinds are cycled by index; href joins the firm id with the kind's page.
    const std::array<N, 5> kinds = {{
        {"Nueva tarea asignada", "Se te ha asignado una tarea en un expediente.", "tareas", "TASK"},
        {"Plazo próximo a vencer", "Un plazo procesal vence en los próximos días.", "plazos",
         "DEADLINE"},
        {"Documento pendiente de revisión", "Hay un documento nuevo en el expediente.",
         "documentos", "DOCUMENT"},
        {"Notificación de LexNET recibida", "Revisa la notificación y el cómputo del plazo.",
         "expedientes", "COURT"},
        {"Cambio en la agenda", "Se ha modificado la hora de una vista.", "agenda", "EVENT"},
    }};
    // The recipient is the account that holds an active membership in the firm.
    auto recipient =
        plan.id == demo::firmCosta ? std::string(demo::userAna) : std::string(demo::userDemo);
    for (int i = 0; i < plan.notifications; ++i) {
      const auto& n = kinds[static_cast<std::size_t>(i) % kinds.size()];
      // Every third notification (i = 0, 3, 6, ...) is read i/3 days ago and created i/2 days ago,
      // so it is never read before it was created. Cases by i % 7: for 5 (i = 5, 12, 19) the user
      // is null; for 6 (i = 6, 13, 20) it is the second account, except in the third firm, where
      // that account is already the recipient.
      bool read = i % 3 == 0;
      // A few are for the whole firm, a few for someone else.
      SqlValue user = i % 7 == 5 ? SqlValue(nullptr)
                      : i % 7 == 6 && plan.id != demo::firmCosta
                          ? SqlValue(std::string(demo::userAna))
                          : SqlValue(recipient);
      ctx_.db->run(
          "INSERT INTO notifications (id, firm_id, user_id, title, body, href, category, "
          "read_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {gen_.uuid(), plan.id, user, n.title, n.body, "/workspace/" + plan.id + "/" + n.page,
           n.category, read ? SqlValue(ago(i / 3)) : SqlValue(nullptr), ago(i / 2)});
    }
  }

  // First firm: enabled with 25 remaining; second firm: enabled with 5; third firm: disabled and
  // unconfigured with none.
  void aiQuotas() {
    ctx_.db->run(
        "INSERT INTO ai_quotas (firm_id, enabled, configured, remaining, provider_label, "
        "processing_location) VALUES (?, 1, 1, 25, ?, ?), (?, 1, 1, 5, ?, ?), (?, 0, 0, 0, ?, ?)",
        {std::string(demo::firmMartin), "Proveedor de IA de demostración", "Unión Europea",
         std::string(demo::firmOrtega), "Proveedor de IA de demostración", "Unión Europea",
         std::string(demo::firmCosta), "Sin configurar", "No disponible"});
  }

  Context& ctx_;
  Generator gen_;
  std::int64_t now_;
};

}  // namespace

// Runs one Seeder over the context's database and objects directory.
void seedDemoData(Context& ctx) {
  Seeder(ctx).run();
}

// Writes the objects numbered from 1 in order and records the byte offset where each "N 0 obj"
// begins, counting the header.
std::string pdfFile(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  auto xref = pdf.size();
  // Entry 0 is the head of the free list; /Size is the object count plus one, and startxref gives
  // the offset of the xref keyword.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto offset : offsets) {
    char entry[32];
    // Each offset is padded to ten digits, so 15 becomes "0000000015 00000 n ", which keeps every
    // entry at 20 bytes.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace quorvel::standin
