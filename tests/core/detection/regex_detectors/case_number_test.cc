// Court case and application numbers after their markers, in the five languages.
#include <gtest/gtest.h>

#include "core/detection/regex_detectors/regex_detectors.h"
#include "tests/core/detection/regex_detectors/detector_test_support.h"

namespace quorvel {
namespace {

using testing::check_cases;

// A number counts only after a marker, so the same shapes that match elsewhere give nothing in
// "41238/05 and 2-1234/2023". One marker can serve a list: after "Applications Nos." the numbers
// 1/10, 2/10 and 3/10 come out as three separate matches, across the comma and the "and". The
// expected text is the number alone, without the marker, the № sign, a closing bracket, the final
// full stop or a trailing "R.G.".
TEST(CaseNumberDetector, NumbersAfterTheirMarkers) {
  // In each row the first braces hold the text and the second the numbers expected from it; an
  // empty second list means that nothing may be found. Spaces and letters inside a number belong
  // to it, as in "5 U 123/19" or "IX ZR 12/20". "R.G. n. 5678/2023 R.G." has a marker on both
  // sides and must still give one match. "Az. unbekannt" shows that a marker followed by a plain
  // word is no match.
  check_cases(CaseNumberDetector{},
              {
                  {{"Kovalenko v. Ukraine, application no. 41238/05, judgment"}, {"41238/05"}},
                  {{"applications nos. 41238/05 and 41239/05"}, {"41238/05", "41239/05"}},
                  {{"Applications Nos. 1/10, 2/10 and 3/10."}, {"1/10", "2/10", "3/10"}},
                  {{"Case No. 1:19-cv-01234 (S.D.N.Y.)"}, {"1:19-cv-01234"}},
                  {{"по делу № А40-12345/2023 Арбитражный суд"}, {"А40-12345/2023"}},
                  {{"Дело №2-1234/2023"}, {"2-1234/2023"}},
                  {{"OLG München, Az. 5 U 123/19, Urteil"}, {"5 U 123/19"}},
                  {{"BGH, Aktenzeichen: IX ZR 12/20"}, {"IX ZR 12/20"}},
                  {{"EuGH, Rs. C-123/19"}, {"C-123/19"}},
                  {{"Tribunale di Milano, n. R.G. 12345/2019"}, {"12345/2019"}},
                  {{"R.G. n. 678/2021"}, {"678/2021"}},
                  {{"Procedimiento Ordinario 123/2020"}, {"123/2020"}},
                  {{"en los autos n.º 45/2021 seguidos"}, {"45/2021"}},
                  {{"Recurso de casación núm. 1234/2019"}, {"1234/2019"}},
                  // The number in parentheses after "application", as judgments of the
                  // Court write it.
                  {{"Case of Ivanov v. Russia (application (no. 12345/04))"}, {"12345/04"}},
                  {{"(applications nos. 123/04 and 456/04)"}, {"123/04", "456/04"}},
                  {{"Claim No. HQ20X01234 and Index No. 654321/2023"}, {"HQ20X01234", "654321/2023"}},
                  {{"УИД 77RS0012-01-2024-001234-56"}, {"77RS0012-01-2024-001234-56"}},
                  {{"материал № 13-45/2024"}, {"13-45/2024"}},
                  {{"Geschäftszeichen: 2 O 345/22"}, {"2 O 345/22"}},
                  {{"sentenza n. 1234/2024 del Tribunale"}, {"1234/2024"}},
                  {{"nel procedimento iscritto al n. 5678/2023 R.G."}, {"5678/2023"}},
                  {{"R.G. n. 5678/2023 R.G."}, {"5678/2023"}},
                  {{"Procedimiento Ordinario n.º 567/2023"}, {"567/2023"}},
                  {{"rollo de apelación 89/2022"}, {"89/2022"}},
                  {{"Rollo 89/2022"}, {"89/2022"}},
                  // Headings in capitals.
                  {{"SENTENZA n. 1234/2024"}, {"1234/2024"}},
                  {{"PROCEDIMIENTO ORDINARIO N.º 567/2023"}, {"567/2023"}},
                  {{"ДЕЛО № 2-1234/2024"}, {"2-1234/2024"}},
                  // A marker without a number, and numbers without a marker.
                  {{"the application was lodged"}, {}},
                  {{"дело было рассмотрено"}, {}},
                  {{"41238/05 and 2-1234/2023"}, {}},
                  {{"Az. unbekannt"}, {}},
              });
}

}  // namespace
}  // namespace quorvel
