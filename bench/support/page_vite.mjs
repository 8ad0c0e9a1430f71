// The build of a benchmark page in bench/<page>/ with the page's own dependencies (ui/node_modules); `scopes`
// are the scoped packages (@codemirror) the page takes from there too.
import path from "node:path";

export function benchPageConfig(root, outDir, scopes = []) {
  const modules = path.resolve(root, "../../ui/node_modules");
  return {
    root,
    base: "/",
    logLevel: "warn",
    resolve: {
      alias: [
        { find: /^react-dom(\/.*)?$/, replacement: `${modules}/react-dom$1` },
        { find: /^react(\/.*)?$/, replacement: `${modules}/react$1` },
        ...scopes.map((scope) => ({ find: new RegExp(`^@${scope}\\/(.*)$`), replacement: `${modules}/@${scope}/$1` })),
      ],
    },
    build: {
      outDir,
      emptyOutDir: true,
      target: "es2022",
      modulePreload: false,
    },
  };
}
