// Reads {"schema": text, "documents": [text, ...]} on stdin and writes
// {"introspection": <result of the standard introspection query>, "query": <that query's text>,
//  "verdicts": [true when the document parses and validates, ...]}.
const { buildSchema, getIntrospectionQuery, graphqlSync, parse, validate } = require('graphql');

let input = '';
process.stdin.on('data', (chunk) => { input += chunk; });
process.stdin.on('end', () => {
  const { schema: text, documents } = JSON.parse(input);
  // The schema text carries markers that it does not declare as directives.
  const schema = buildSchema(text, { assumeValidSDL: true });
  const query = getIntrospectionQuery({
    descriptions: true,
    specifiedByUrl: true,
    directiveIsRepeatable: true,
    schemaDescription: true,
    inputValueDeprecation: true,
  });
  const introspection = graphqlSync({ schema, source: query });
  const verdicts = documents.map((doc) => {
    try {
      return validate(schema, parse(doc)).length === 0;
    } catch (e) {
      return false;
    }
  });
  process.stdout.write(JSON.stringify({ introspection, query, verdicts }));
});
