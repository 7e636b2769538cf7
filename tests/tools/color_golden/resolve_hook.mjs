// Node module resolve hook for @material/material-color-utilities: a few of its
// ES modules import siblings without the ".js" extension, which Node's ESM
// loader refuses. Retry such relative imports with ".js" appended.
export async function resolve(request, context, nextResolve) {
  try {
    return await nextResolve(request, context);
  } catch (err) {
    const relative = request.startsWith('./') || request.startsWith('../');
    if (err.code === 'ERR_MODULE_NOT_FOUND' && relative && !request.endsWith('.js')) {
      return nextResolve(`${request}.js`, context);
    }
    throw err;
  }
}
