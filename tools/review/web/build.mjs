// Builds dist/ (index.html, assets/app.js, assets/app.css: the files the
// tool embeds), or with --tests the node tests of the pure modules.
import * as esbuild from "esbuild";
import { mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";

// The page's one document; its asset addresses are relative, as the
// server serves it at / and its files under /assets/.
const INDEX = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Review · region-analyze</title>
<link rel="stylesheet" href="assets/app.css">
<script type="module" src="assets/app.js"></script>
</head>
<body>
<div id="app"></div>
<div id="toasts" aria-live="polite"></div>
</body>
</html>
`;

const here = new URL(".", import.meta.url).pathname;
const tests = process.argv.includes("--tests");
const common = { bundle: true, logLevel: "warning", legalComments: "none", target: "es2022", absWorkingDir: here };

if (tests) {
  rmSync(here + ".test-build", { recursive: true, force: true });
  const entries = readdirSync(here + "test").filter((f) => f.endsWith(".test.ts")).map((f) => "test/" + f);
  await esbuild.build({ ...common, entryPoints: entries, outdir: ".test-build", platform: "node", format: "esm", outExtension: { ".js": ".mjs" } });
} else {
  rmSync(here + "dist", { recursive: true, force: true });
  mkdirSync(here + "dist/assets", { recursive: true });
  await esbuild.build({
    ...common,
    entryPoints: { app: "src/main.ts" },
    outdir: "dist/assets",
    format: "esm",
    minify: true,
    sourcemap: false,
    platform: "browser",
  });
  writeFileSync(here + "dist/index.html", INDEX);
}
